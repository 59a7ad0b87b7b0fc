// Freezes the base object prototype, so that page scripts cannot change what every object inherits.
Object.freeze(Object.prototype);
