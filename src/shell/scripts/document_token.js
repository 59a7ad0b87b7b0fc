// Run by the shell in the bridge's script world when a document is committed: gives that document its token,
// whether the world's script has already run (it left a function) or not (it will read the text).
(function (token) {
  'use strict';
  const receive = globalThis.__WEFT_DOCUMENT_TOKEN__;
  if (typeof receive === 'function') {
    receive(token);
  } else {
    globalThis.__WEFT_DOCUMENT_TOKEN__ = token;
  }
})(__TEMPLATE_token__);
