#include "shell/asset_scheme/asset_scheme.h"
#include "test_tables.h"

#include <gtest/gtest.h>

namespace weft {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(AssetScheme, WindowOriginOfTheStartAddress) {
    struct Case {
        std::string address;
        std::string origin;
    };
    const Case cases[] = {
        {"https://host/?v=2", "https://host"},
        {"https://app.example.com/path?q#f", "https://app.example.com"},
        {"http://host:8080/x", "http://host:8080"},
        {"https://host:443/", "https://host"},
        {"HTTPS://Host.Example/", "https://host.example"},
        {"http://[::1]:3000/", "http://[::1]:3000"},
        {"weft://localhost/index.html", "weft://localhost"},
        {"weft://localhost:8000/", "weft://localhost:8000"},
        {"data:text/html,<p>hi</p>", "null"},
        {"file:///tmp/page.html", "null"},
        {"about:blank", "null"},
        {"not an address", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(window_origin(c.address), c.origin);
    }
}

TEST(AssetScheme, RequestedPathOfTheAddress) {
    struct Case {
        std::string uri;
        std::string path;
    };
    const Case cases[] = {
        {"weft://localhost", ""},
        {"weft://localhost/", "/"},
        {"weft://localhost/index.html", "/index.html"},
        {"weft://localhost/x?y=1#z", "/x"},
        {"weft://localhost/a#b?c", "/a"},
        {"weft://localhost?x=/y", ""},
        {"weft://localhost/%2Fdocs", "/%2Fdocs"},
        {"https://localhost/index.html", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(asset_request_path(c.uri), c.path);
    }
}

TEST(AssetScheme, ServesTheFixtureWithOriginAndType) {
    const AssetTable table(weft_test::fixture_asset_entries);
    const Configuration config;
    struct Case {
        std::string uri;
        std::string file;
        std::string mime_type;
    };
    const Case cases[] = {
        {"weft://localhost", "index.html", "text/html"},
        {"weft://localhost/", "index.html", "text/html"},
        {"weft://localhost/index.html", "index.html", "text/html"},
        {"weft://localhost/x?y=1#z", "index.html", "text/html"},
        {"weft://localhost/docs?page=2", "docs/index.html", "text/html"},
        {"weft://localhost/style.css?v=3", "style.css", "text/css"},
        {"weft://localhost/app.js#top", "app.js", "text/javascript"},
        {"weft://localhost/sniff.js", "sniff.js", "text/javascript"},
        {"weft://localhost/image.png", "image.png", "image/png"},
        {"weft://localhost/logo.svg", "logo.svg", "image/svg+xml"},
        {"https://elsewhere/style.css", "index.html", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        SchemeResponse response = serve_asset_request(table, config, c.uri, "https://host");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers,
                  (Headers{{"Access-Control-Allow-Origin", "https://host"}, {"Content-Type", c.mime_type}}));
        EXPECT_EQ(response.body, test::fixture_file(c.file));
    }
}

TEST(AssetScheme, ExtraHeadersComeFirstAndThePolicyLast) {
    const AssetTable table(weft_test::fixture_asset_entries);
    Configuration config;
    config.app.security.extra_headers = std::map<std::string, std::string>{
        {"X-Frame-Options", "DENY"}, {"Cross-Origin-Opener-Policy", "same-origin"}};
    config.app.security.content_security_policy = std::string("default-src 'self'");

    SchemeResponse page = serve_asset_request(table, config, "weft://localhost/", "null");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers, (Headers{{"Cross-Origin-Opener-Policy", "same-origin"},
                                     {"X-Frame-Options", "DENY"},
                                     {"Access-Control-Allow-Origin", "null"},
                                     {"Content-Type", "text/html"},
                                     {"Content-Security-Policy", "default-src 'self'"}}));

    SchemeResponse style = serve_asset_request(table, config, "weft://localhost/style.css", "null");
    EXPECT_EQ(style.headers, (Headers{{"Cross-Origin-Opener-Policy", "same-origin"},
                                      {"X-Frame-Options", "DENY"},
                                      {"Access-Control-Allow-Origin", "null"},
                                      {"Content-Type", "text/css"}}));
}

TEST(AssetScheme, FailuresAreAnsweredAsPlainText) {
    const test::TestTable without_index({{"/style.css", "p {}"}});
    struct Case {
        std::string uri;
        std::map<std::string, std::string> extra_headers;
        std::string body;
    };
    const Case cases[] = {
        {"weft://localhost/x?y=1", {}, "asset not found: x"},
        {"weft://localhost", {}, "asset not found: index.html"},
        // A configured header that is not a valid HTTP field still gets the request an answer.
        {"weft://localhost/style.css", {{"X-Bad", "a\r\nInjected: 1"}}, "invalid response header: X-Bad"},
        {"weft://localhost/style.css", {{"Bad Name", "1"}}, "invalid response header: Bad Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri + " " + c.body);
        Configuration config;
        if (!c.extra_headers.empty()) {
            config.app.security.extra_headers = c.extra_headers;
        }
        SchemeResponse response =
            serve_asset_request(without_index.table(), config, c.uri, "https://host:8443");
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/plain"},
                                             {"Access-Control-Allow-Origin", "https://host:8443"}}));
        EXPECT_EQ(response.body, c.body);
    }
}

} // namespace
} // namespace weft
