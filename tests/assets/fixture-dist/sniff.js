GIF89a = "a script whose first bytes look like an image";
