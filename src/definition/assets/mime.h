#pragma once

// MIME types of embedded assets: recognition of binary formats by their leading bytes, and the file-name
// extension rule.

#include <optional>
#include <string_view>

namespace weft {

// Recognises binary formats by their leading bytes, after the WHATWG MIME Sniffing standard's image,
// audio/video, font and archive pattern tables (with its MP4 and WebM signatures) and its PDF and PostScript
// patterns. It never guesses a text type: text, HTML, scripts and style sheets are not recognised.
std::optional<std::string_view> detect_mime_type(std::string_view bytes);

// The type for the text after the last "." of name (the whole name when it has none), compared exactly;
// "text/html" for anything not listed.
std::string_view mime_type_for_extension(std::string_view name);

// The type an asset is served with: the content detector's answer when it recognises the bytes, else the
// extension rule. Names whose extension denotes a text format (style sheets, scripts, HTML, SVG, JSON, CSV,
// plain text) take the extension rule directly, so a text file whose first bytes happen to look like a binary
// signature (a script beginning "GIF89a = 1") keeps its type.
std::string_view asset_mime_type(std::string_view name, std::string_view bytes);

} // namespace weft
