// The page side of the bridge, run in JavaScriptCore: the injected scripts are evaluated in a bare context
// with stand-ins for the browser pieces they use (fetch, timers, the random source, the message handler,
// the console, the document), and driven by hand. Promise jobs run when each evaluation ends.

#include "shell/bridge/channel.h"
#include "shell/bridge/page_scripts.h"
#include "shell/bridge/wire.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <string_view>

namespace weft {
namespace {

// Holds both kinds of quote, a closing script tag and a backslash, so a script that embeds it
// without proper quoting breaks or changes it. The plain run KEY needs no escaping, which lets a
// test search for it in JSON text.
constexpr const char* invoke_key = "k3y'\"</script>\\KEY!";

// Stand-ins for the DOM pieces both worlds use: event targets, the document and its elements, events. An
// event dispatched in one world reaches the listeners of both (the bridge world's first), its detail and
// related target crossing as copies (__encode/__decode keep array buffers and typed arrays).
constexpr std::string_view dom = R"JS(
var window = globalThis;
var __log = [];
var console = {
  log: (...a) => __log.push(['log', ...a.map(String)]),
  warn: (...a) => __log.push(['warn', ...a.map(String)]),
  error: (...a) => __log.push(['error', ...a.map(String)]),
};
var __listeners = {};
var __targets = Object.create(null);
var __nodes = Object.create(null);
var __elements = 0;
function __encode(value) {
  return JSON.stringify(value === undefined ? null : value, (k, x) => x instanceof ArrayBuffer
    ? {__buffer: Array.from(new Uint8Array(x))}
    : ArrayBuffer.isView(x) ? {__view: x.constructor.name, bytes: Array.from(new Uint8Array(x.buffer, x.byteOffset, x.byteLength))}
    : x);
}
function __decode(text) {
  return JSON.parse(text, (k, x) => x && typeof x === 'object' && '__buffer' in x ? new Uint8Array(x.__buffer).buffer
    : x && typeof x === 'object' && '__view' in x
      ? (x.__view === 'DataView' ? new DataView(new Uint8Array(x.bytes).buffer) : new globalThis[x.__view](new Uint8Array(x.bytes).buffer))
      : x);
}
class EventTarget {
  addEventListener(type, fn) {
    const table = __targets[this.__id] || (__targets[this.__id] = Object.create(null));
    (table[type] || (table[type] = [])).push(fn);
  }
  removeEventListener(type, fn) {
    const list = (__targets[this.__id] || {})[type] || [];
    if (list.indexOf(fn) >= 0) list.splice(list.indexOf(fn), 1);
  }
  dispatchEvent(event) {
    return !__dispatch(this.__id, event.type, __encode(event.__detail), event.__related ? event.__related.__id : '');
  }
}
class Element extends EventTarget {}
class Document extends EventTarget {
  createElement() { const e = new Element(); e.__id = __world + ':' + (++__elements); __nodes[e.__id] = e; return e; }
  addEventListener(type, fn, capture) {
    super.addEventListener(type, fn, capture);
    (__listeners[type] = __listeners[type] || []).push(fn);
  }
}
var document = new Document();
document.__id = 'document';
__nodes.document = document;
class Event {
  constructor(type) { this.type = type; }
  stopImmediatePropagation() { this.__stopped = true; }
  get relatedTarget() { return this.__related || null; }
}
class CustomEvent extends Event {
  constructor(type, init) { super(type); this.__detail = init ? init.detail : null; }
  get detail() { return this.__detail; }
}
class FocusEvent extends Event {
  constructor(type, init) { super(type); this.__related = init ? init.relatedTarget : null; }
}
function __node(id) {
  if (!id) return null;
  if (!__nodes[id]) { const e = new Element(); e.__id = id; __nodes[id] = e; }
  return __nodes[id];
}
// Runs this world's listeners; true when one stopped the event.
function __fire(id, type, detail, related) {
  const list = ((__targets[id] || {})[type] || []).slice();
  if (list.length === 0) return false;
  const event = new CustomEvent(type, {detail: __decode(detail)});
  event.__related = __node(related);
  for (const fn of list) {
    try { fn(event); } catch (e) { __log.push(['error', 'listener threw: ' + String(e)]); }
    if (event.__stopped) return true;
  }
  return false;
}
)JS";

// The page's world: timers, the random source, and views of the bridge world's fetches and posts.
constexpr std::string_view page_world = R"JS(
var __world = 'page';
var queueMicrotask = (fn) => Promise.resolve().then(fn);
var __timers = [];
function setTimeout(fn, ms) { __timers.push({ fn, ms }); return __timers.length; }
function __runTimers() { const due = __timers.splice(0); for (const t of due) t.fn(); return due.length; }
var __nextRandom = 100;
var crypto = { getRandomValues(a) { for (let i = 0; i < a.length; i++) a[i] = __nextRandom++; return a; } };
window.addEventListener = (type, fn) => { (__listeners['window:' + type] = __listeners['window:' + type] || []).push(fn); };
var __outcome = {};
function __track(name, promise) {
  __outcome[name] = 'pending';
  promise.then((v) => { __outcome[name] = { resolved: v }; }, (e) => { __outcome[name] = { rejected: e }; });
}
Object.defineProperty(window, '__fetches', { get() { return __decode(__bridge('__encode(__fetches)')); } });
Object.defineProperty(window, '__posts', { get() { return __decode(__bridge('__encode(__posts)')); } });
// The texts posted to the handler, in order.
Object.defineProperty(window, '__posted', { get() { return [].concat(...__posts.map((p) => p.texts)); } });
function __respond(index, status, headers, body) {
  __bridge('__respond(' + [index, status, headers, body].map((v) => JSON.stringify(v)).join() + ')');
}
function __rejectFetch(index, message) {
  __bridge('__fetches[' + index + '].reject(new TypeError(' + JSON.stringify(message) + '))');
}
function __headers(index) {
  const h = __fetches[index].init.headers;
  return JSON.stringify(Object.keys(h).sort().map((k) => [k, h[k]]));
}
)JS";

// The bridge world: fetch records each call and leaves it pending (__respond settles it); the handler
// records each post.
constexpr std::string_view bridge_world = R"JS(
var __world = 'bridge';
var location = { href: 'weft://localhost/index.html' };
var queueMicrotask = (fn) => Promise.resolve().then(fn);
var __pending = [];
var __fetches = [];
function fetch(url, init) {
  return new Promise((resolve, reject) => {
    __pending.push({ resolve, reject });
    __fetches.push({ url, init: { method: init.method, body: init.body, headers: init.headers },
                     reject: (e) => reject(e) });
  });
}
function __response(status, headers, body) {
  const map = new Map(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  return {
    status,
    headers: { get: (name) => (map.has(name.toLowerCase()) ? map.get(name.toLowerCase()) : null) },
    text: () => Promise.resolve(body),
    arrayBuffer: () => Promise.resolve(new Uint8Array([...body].map((c) => c.charCodeAt(0))).buffer),
  };
}
function __respond(index, status, headers, body) { __pending[index].resolve(__response(status, headers, body)); }
var __posts = [];
var webkit = { messageHandlers: { ipc: { postMessage(value) { __posts.push(value); } } } };
)JS";

// The two script worlds of one page, each a context of one virtual machine.
class Page {
public:
    // Both contexts share one virtual machine but have separate globals. Objects are not handed
    // from one to the other: dispatch and in_bridge pass strings, which the scripts encode and
    // decode. The machine is borrowed from m_page, so it is not released here.
    Page() : m_page(jsc_context_new()) {
        auto* machine = jsc_context_get_virtual_machine(m_page);
        m_bridge = jsc_context_new_with_virtual_machine(machine);
        // Each world gets its own __dispatch and its own copy of the DOM pieces, with separate
        // listener tables and node maps. An element is the same in both worlds by its id, not by
        // object identity.
        for (JSCContext* context : {m_page, m_bridge}) {
            // The function receives the four strings and then this as its last argument. The
            // contexts therefore hold a bare pointer to the Page, which is why copying is deleted
            // below.
            JSCValue* dispatch = jsc_value_new_function(context, "__dispatch", G_CALLBACK(&Page::dispatch),
                                                        this, nullptr, JSC_TYPE_VALUE, 4, G_TYPE_STRING,
                                                        G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
            jsc_context_set_value(context, "__dispatch", dispatch);
            g_object_unref(dispatch);
            evaluate(context, dom);
        }
        // Given to the page's world alone, as the tests' window into the bridge world. The getters
        // for __fetches and __posts use it, so each read returns a fresh copy and changing that
        // copy leaves the records alone.
        JSCValue* bridge = jsc_value_new_function(m_page, "__bridge", G_CALLBACK(&Page::in_bridge), this,
                                                  nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
        jsc_context_set_value(m_page, "__bridge", bridge);
        g_object_unref(bridge);
        // Runs after dom, whose window and __listeners it uses, and sets __world, which
        // createElement puts in front of its ids so that elements of the two worlds cannot get the
        // same id.
        run(page_world);
        run_bridge(bridge_world);
    }
    ~Page() {
        g_object_unref(m_bridge);
        g_object_unref(m_page);
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Which side's script runs first in load_bridge. Either may, so the link between the worlds
    // has to form in both orders.
    enum class Order { BridgeWorldFirst, PageWorldFirst };

    // Loads the scripts a web view gets, in order (without the service scripts), and commits the document.
    void load_bridge(bool with_dispatcher = true, Order order = Order::BridgeWorldFirst) {
        // The key is passed to the bridge world's script and to none of the page's scripts,
        // whichever order is chosen.
        if (order == Order::BridgeWorldFirst) {
            run_bridge(bridge_world_script(invoke_key, max_script_message_bytes));
        }
        run(message_handler_script());
        run(marker_script());
        run(transport_script());
        run(metadata_script("main", "main"));
        // Without the dispatcher the pieces are run one by one and __WEFT_INTERNALS__.ipc stays
        // undefined, so a test can make calls wait and then define an ipc of its own.
        if (with_dispatcher) {
            run(core_script(false, SecuritySettings::BridgePattern::Brownfield));
        } else {
            run(pattern_piece(SecuritySettings::BridgePattern::Brownfield));
            run(core_members_piece());
            run(event_piece());
        }
        if (order == Order::PageWorldFirst) {
            run_bridge(bridge_world_script(invoke_key, max_script_message_bytes));
        }
        // Comes last in both orders. Until the bridge world has a token, the texts posted by the
        // page are held back.
        run_bridge(document_token_script("document-token"));
    }

    // Stand-ins for what the shell's web-process extension gives both worlds (call it before load_bridge):
    // the bridge world's fast road records each call (__calls) and each batch (__batches) and answers when
    // the test calls __answer(index, error, text, bytes) or __answerBatch(batch, index, error, text, bytes);
    // the page world's blocks record what the page puts in (__put) and
    // give what the test stored (__answers).
    void add_fast_road() {
        // The functions record and return at once, so nothing is settled until the test answers.
        // maxCalls is 3 so that four waiting calls already overflow a batch. Mind the argument
        // orders: done takes (error, text, bytes) for a single call but (error, index, text,
        // bytes) for a batch.
        run_bridge(R"JS(
var __calls = [];
var __batches = [];
globalThis.__weftFastRoad = {
  version: 'test',
  maxCalls: 3,
  call(text, bytes, done, keep) { __calls.push({ text, bytes, keep, done }); },
  calls(texts, done, keep) { __batches.push({ texts, keep, done }); },
};
function __answer(index, error, text, bytes) { __calls[index].done(error, text, bytes); }
function __answerBatch(batch, index, error, text, bytes) { __batches[batch].done(error, index, text, bytes); }
)JS");
        // put returns the length after the push, so block numbers start at 1. take removes what it
        // gives, so a block can be had once, and an unknown number gives null. The decoder turns
        // each byte into one character, which is right for ASCII text only.
        run(R"JS(
var __put = [];
var __answers = new Map();
window.__weftFastBlocks = {
  put(bytes) { __put.push(Array.from(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes)); return __put.length; },
  take(n) { const b = __answers.get(n); __answers.delete(n); return b === undefined ? null : b; },
};
class TextDecoder { decode(bytes) { return String.fromCharCode(...bytes); } }
)JS");
    }

    // Evaluates code in the page's world and returns its value as a string; an exception fails the test.
    std::string run(std::string_view code) { return evaluate(m_page, code); }
    // The same for the bridge world, whose __log, __calls and __batches are separate from anything
    // of that name in the page.
    std::string run_bridge(std::string_view code) { return evaluate(m_bridge, code); }

    // JSON.stringify of an expression.
    std::string json(std::string_view expression) {
        // The argument must be a single expression, because it is placed inside the call's
        // parentheses. An undefined value comes back as the text "undefined".
        return run("JSON.stringify(" + std::string(expression) + ")");
    }

private:
    // Works on either world. The length is passed along, so the view need not end in a zero byte.
    static std::string evaluate(JSCContext* context, std::string_view code) {
        JSCValue* value = jsc_context_evaluate(context, code.data(), static_cast<gssize>(code.size()));
        // The exception stays on the context until cleared; left there, it would be reported again
        // for the next script that runs well. The test is marked failed but goes on, and the
        // report shows at most 300 characters of the code.
        if (JSCException* exception = jsc_context_get_exception(context)) {
            char* report = jsc_exception_report(exception);
            ADD_FAILURE() << "script threw: " << report << "\n in: " << code.substr(0, 300);
            g_free(report);
            jsc_context_clear_exception(context);
        }
        // The conversion can itself fail and give null, which std::string must not be built from;
        // that case becomes an empty string.
        char* text = jsc_value_to_string(value);
        std::string result = text != nullptr ? text : "";
        g_free(text);
        g_object_unref(value);
        return result;
    }

    // An event dispatched in either world: the bridge world's listeners, then the page world's, unless one
    // stops it. Gives whether it was stopped.
    static JSCValue* dispatch(const char* target, const char* type, const char* detail, const char* related,
                              Page* self) {
        // The two worlds stand for one DOM, so an event visits both in a fixed order. Each __fire
        // decodes the detail afresh and finds the related target by its id, so listeners in
        // different worlds do not share an object.
        bool stopped = false;
        for (JSCContext* context : {self->m_bridge, self->m_page}) {
            JSCValue* fire = jsc_context_get_value(context, "__fire");
            // The arguments are pairs of a type and a value, and G_TYPE_NONE ends the list.
            JSCValue* result =
                jsc_value_function_call(fire, G_TYPE_STRING, target, G_TYPE_STRING, type, G_TYPE_STRING,
                                        detail, G_TYPE_STRING, related, G_TYPE_NONE);
            stopped = jsc_value_to_boolean(result);
            g_object_unref(result);
            g_object_unref(fire);
            // Once a bridge world listener stops the event, the page's __fire is not called at
            // all, so page listeners cannot observe it.
            if (stopped) {
                break;
            }
        }
        // Made in the context that called, which may be either world. dispatchEvent negates it, so
        // script code sees true when nothing stopped the event, as in a browser.
        return jsc_value_new_boolean(jsc_context_get_current(), stopped);
    }

    // The result crosses as a string, so code that needs structure wraps itself in __encode and
    // the page decodes the answer. The page's __respond quotes its arguments as JSON for the same
    // reason.
    static JSCValue* in_bridge(const char* code, Page* self) {
        std::string result = evaluate(self->m_bridge, code);
        return jsc_value_new_string(self->m_page, result.c_str());
    }

    // Both references are owned and released in the destructor.
    JSCContext* m_page;
    JSCContext* m_bridge;
};

// Checks that page code can neither replace nor reconfigure what the scripts define, and that the
// values themselves are right.
TEST(PageScripts, DefineLockedGlobals) {
    Page page;
    page.load_bridge();
    for (const char* path : {"window, 'isWeft'", "window, '__WEFT_INTERNALS__'", "window, 'ipc'",
                             "window, '__internal_unstable_listeners_function_id__'",
                             "__WEFT_INTERNALS__, 'plugins'", "__WEFT_INTERNALS__, 'postMessage'",
                             "__WEFT_INTERNALS__, 'metadata'", "__WEFT_INTERNALS__, '__WEFT_PATTERN__'",
                             "__WEFT_INTERNALS__, 'ipc'", "__WEFT_INTERNALS__, 'invoke'",
                             "__WEFT_INTERNALS__, 'callbacks'", "__WEFT_INTERNALS__, 'runCallback'"}) {
        // Each path is the argument pair of getOwnPropertyDescriptor. If a property is missing,
        // the descriptor is undefined, reading .writable throws, and evaluate fails the test.
        std::string descriptor = "Object.getOwnPropertyDescriptor(" + std::string(path) + ")";
        EXPECT_EQ(page.json("[" + descriptor + ".writable, " + descriptor + ".enumerable, " + descriptor +
                            ".configurable]"),
                  "[false,false,false]")
            << path;
    }
    EXPECT_EQ(page.run("isWeft"), "true");
    // A property that cannot be written still leaves its object open to change, so these objects
    // have to be frozen as well.
    EXPECT_EQ(page.run("Object.isFrozen(ipc) && Object.isFrozen(ipc.postMessage) && "
                       "Object.isFrozen(__WEFT_INTERNALS__.ipc) && "
                       "Object.isFrozen(__WEFT_INTERNALS__.__WEFT_PATTERN__)"),
              "true");
    EXPECT_EQ(page.json("__WEFT_INTERNALS__.__WEFT_PATTERN__"), R"({"pattern":"brownfield"})");
    EXPECT_EQ(page.json("__WEFT_INTERNALS__.metadata"),
              R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})");
    // The slashes of the path are encoded too, so the whole path is one segment of the URL. The
    // optional second argument replaces the asset scheme, as the next check shows.
    EXPECT_EQ(page.run("__WEFT_INTERNALS__.convertFileSrc('/a b/c|d')"),
              "asset://localhost/%2Fa%20b%2Fc%7Cd");
    EXPECT_EQ(page.run("__WEFT_INTERNALS__.convertFileSrc('x', 'ipc')"), "ipc://localhost/x");
    // These scripts are not in strict mode, so assigning to a locked property is ignored without
    // an exception; the values are then read again to prove it.
    page.run("isWeft = false; __WEFT_INTERNALS__.invoke = null;");
    EXPECT_EQ(page.run("isWeft && typeof __WEFT_INTERNALS__.invoke"), "function");
}

TEST(PageScripts, CarryHostileLabelsAsText) {
    Page page;
    page.run(message_handler_script());
    page.run(marker_script());
    // Both quotes, a closing script tag, the line separator U+2028 as UTF-8, and a backslash
    // followed by the letter n. The last two must come back as they are, not as line breaks or
    // escapes.
    std::string label = "a'b\"c</script>\xE2\x80\xA8\\n";
    page.run(metadata_script(label, "w"));
    EXPECT_EQ(page.run("__WEFT_INTERNALS__.metadata.currentWindow.label"), label);
}

TEST(Transport, PostsTheEncodedPayloadWithTheHeaders) {
    Page page;
    page.load_bridge();
    // The caller's options try to set two of the bridge's own headers, one of them in lower case.
    // Neither forged value may reach the request, while the unrelated X-Extra does.
    page.run("__track('a', __WEFT_INTERNALS__.invoke('plugin:window|title', {x: 1}, "
             "{headers: {'X-Extra': 'yes', 'weft-callback': 'forged', 'Weft-Invoke-Key': 'forged'}}))");
    ASSERT_EQ(page.run("__fetches.length"), "1");
    // The colon and the bar of the command are percent-encoded, so the command forms one path
    // segment.
    EXPECT_EQ(page.run("__fetches[0].url"), "ipc://localhost/plugin%3Awindow%7Ctitle");
    EXPECT_EQ(page.run("__fetches[0].init.method"), "POST");
    EXPECT_EQ(page.run("__fetches[0].init.body"), R"({"x":1})");
    // The ids come from the page's random source, which counts up from 100: the success callback
    // draws 100 and the failure callback 101. Both sides are sorted, so the order in which headers
    // were set does not matter.
    EXPECT_EQ(page.run("__headers(0)"),
              page.run("JSON.stringify([['Content-Type', 'application/json'], ['Weft-Callback', '100'], "
                       "['Weft-Error', '101'], ['Weft-Invoke-Key', " +
                       json_quote(invoke_key) + "], ['X-Extra', 'yes']].sort())"));
}

TEST(Transport, EncodesPayloads) {
    struct Case {
        const char* payload;
        const char* content_type;
        const char* body; // JSON text, or the bytes of a raw body as a JSON array
    };
    // Bytes inside an object become arrays of numbers in JSON, while bytes as the whole payload
    // are sent raw. A plain array goes raw when its items are byte values, as [0, 255, 10] does;
    // ['a', 1] stays JSON. The DataView starts at offset 1, so the 7 is left out, and the
    // Uint16Array shows its little-endian bytes 1 and 0.
    const Case cases[] = {
        {"{a: new Map([['k', new Uint8Array([1, 2])]])}", "application/json", R"({"a":{"k":[1,2]}})"},
        {"{b: new Uint8Array([3, 4]).buffer}", "application/json", R"({"b":[3,4]})"},
        {"{c: {__WEFT_TO_IPC_KEY__() { return 'converted'; }}}", "application/json", R"({"c":"converted"})"},
        {"{d: [new Map(), {e: undefined}]}", "application/json", R"({"d":[{},{}]})"},
        {"'text'", "application/json", R"("text")"},
        {"null", "application/json", "null"},
        {"['a', 1]", "application/json", R"(["a",1])"},
        {"new Uint8Array([5, 6])", "application/octet-stream", "[5,6]"},
        {"new Uint16Array([1]).buffer", "application/octet-stream", "[1,0]"},
        {"new DataView(new Uint8Array([7, 8, 9]).buffer, 1)", "application/octet-stream", "[8,9]"},
        {"[0, 255, 10]", "application/octet-stream", "[0,255,10]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // A fresh page for each case, so request 0 is the one the case made.
        Page page;
        page.load_bridge();
        page.run(std::string("__WEFT_INTERNALS__.invoke('cmd', ") + c.payload + ")");
        ASSERT_EQ(page.run("__fetches.length"), "1");
        EXPECT_EQ(page.run("__fetches[0].init.headers['Content-Type']"), c.content_type);
        // Reduces each kind of body to text for one comparison: strings stay as they are and bytes
        // become a JSON array. A view is read through its offset and length, since its buffer may
        // be larger. Anything else yields a text that names its type in the failure.
        std::string body =
            page.run("(() => { const b = __fetches[0].init.body; if (typeof b === 'string') return b;"
                     " if (b instanceof ArrayBuffer) return JSON.stringify(Array.from(new Uint8Array(b)));"
                     " if (ArrayBuffer.isView(b)) return JSON.stringify(Array.from(new Uint8Array(b.buffer, "
                     "b.byteOffset, b.byteLength)));"
                     " return 'unexpected body ' + Object.prototype.toString.call(b); })()");
        EXPECT_EQ(body, c.body);
    }
}

TEST(Transport, ReadsRepliesByTheirHeaders) {
    struct Case {
        const char* reply; // arguments of __respond after the index
        const char* outcome;
    };
    // The Weft-Response header decides between resolving and rejecting, and the content type
    // decides how the body is read. The 405 reply has no such header and rejects with its text;
    // the 204 reply settles nothing.
    const Case cases[] = {
        {"200, {'Weft-Response': 'ok', 'Content-Type': 'application/json'}, '{\"a\":[1]}'",
         R"({"resolved":{"a":[1]}})"},
        {"200, {'Weft-Response': 'error', 'Content-Type': 'application/json'}, '\"Command x not allowed by "
         "ACL\"'",
         R"({"rejected":"Command x not allowed by ACL"})"},
        {"405, {'Content-Type': 'text/plain'}, 'only POST and OPTIONS are allowed'",
         R"({"rejected":"only POST and OPTIONS are allowed"})"},
        {"200, {'Weft-Response': 'ok', 'Content-Type': 'text/plain, text/html'}, 'plain'",
         R"({"resolved":"plain"})"},
        {"200, {'Weft-Response': 'ok', 'Content-Type': 'application/octet-stream'}, 'AB'",
         R"({"resolved":"ArrayBuffer:65,66"})"},
        {"200, {'Weft-Response': 'ok', 'Content-Type': 'application/json'}, '{broken'",
         nullptr}, // rejected with the read error
        {"204, {}, ''", R"("pending")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Page page;
        page.load_bridge();
        // JSON.stringify shows an ArrayBuffer as an empty object, so it is first turned into text:
        // the body 'AB' gives "ArrayBuffer:65,66".
        page.run("__track('r', __WEFT_INTERNALS__.invoke('cmd').then((v) => v instanceof ArrayBuffer ? "
                 "'ArrayBuffer:' + Array.from(new Uint8Array(v)) : v))");
        page.run(std::string("__respond(0, ") + c.reply + ")");
        std::string outcome = page.json("__outcome.r");
        if (c.outcome != nullptr) {
            EXPECT_EQ(outcome, c.outcome);
        } else {
            // Only the start is compared, because the rest is the JavaScript engine's own wording
            // of the parse error.
            EXPECT_TRUE(outcome.starts_with(R"({"rejected":"the reply could not be read: )")) << outcome;
        }
        // Callbacks are once-only: both are gone after an answer; a dropped request keeps them.
        EXPECT_EQ(page.run("__WEFT_INTERNALS__.callbacks.size"),
                  std::string(c.reply).starts_with("204") ? "2" : "0");
    }
}

// One failed fetch switches the page to the handler for good. The requests then carry the key in
// their text rather than in a header, which is why hooks on serialisation matter here.
TEST(Transport, FallsBackToTheMessageHandlerForTheRestOfThePage) {
    Page page;
    page.load_bridge();
    // Page hooks on the base prototype must never see the invoke key.
    page.run("var __seen = []; Object.defineProperty(Object.prototype, 'toJSON', {get() { __seen.push(this); "
             "return undefined; }, configurable: true});");
    page.run(
        "__track('a', __WEFT_INTERNALS__.invoke('plugin:path|join', {paths: ['a']}, {headers: {'H': 'v'}}))");
    // Promise jobs run when this evaluation ends, so by the next line the first request has been
    // sent again through the handler and the switch is made.
    page.run("__rejectFetch(0, 'blocked')");
    // The next request goes straight to the handler.
    page.run("__WEFT_INTERNALS__.invoke('second', new Uint8Array([1]))");
    // The hook goes before the checks below, or the test's own JSON.stringify calls would trigger
    // it and add to __seen.
    page.run("delete Object.prototype.toJSON");
    // The length check shows that the hook did fire; without it an empty __seen would pass while
    // proving nothing.
    EXPECT_EQ(page.run("__seen.length > 0 && !__seen.some((o) => JSON.stringify(o).includes('KEY'))"),
              "true");

    EXPECT_EQ(
        page.json("__log[0]"),
        R"(["warn","IPC custom protocol failed, Weft will now use the postMessage interface instead","TypeError: blocked"])");
    // Still one fetch: the second call did not try the scheme again.
    EXPECT_EQ(page.run("__fetches.length"), "1");
    ASSERT_EQ(page.run("__posted.length"), "2");
    // With no headers to use, the callback ids, the caller's headers and the key travel as fields
    // of one JSON message. The flag in its options marks that the scheme was blocked.
    EXPECT_EQ(
        page.json("JSON.parse(__posted[0])"),
        page.json(
            std::string("{cmd: 'plugin:path|join', callback: 100, error: 101, options: {headers: {H: 'v'}, "
                        "customProtocolIpcBlocked: true}, payload: {paths: ['a']}, __WEFT_INVOKE_KEY__: ") +
            json_quote(invoke_key) + "}"));
    // The message is text, so the byte payload arrives as an array of numbers instead of raw
    // bytes.
    EXPECT_EQ(page.json("JSON.parse(__posted[1]).payload"), "[1]");
    EXPECT_EQ(page.run("JSON.parse(__posted[1]).options.customProtocolIpcBlocked"), "true");

    // The answer comes back by script.
    page.run(callback_script(100, "\"joined\""));
    // The answer for id 100 settles the promise made before the switch, so a call survives being
    // sent again with its callback ids unchanged.
    EXPECT_EQ(page.json("__outcome.a"), R"({"resolved":"joined"})");
}

TEST(Transport, KeepsTheKeyOutOfReach) {
    Page page;
    page.load_bridge();
    // Quoted as a script literal, so the search compares against the real key and not a broken
    // copy of it.
    std::string key_literal = json_quote(invoke_key);
    // Nothing reachable from the window holds the key, and no function's source shows it.
    std::string search = "(() => { const key = " + key_literal + R"JS(; const seen = new Set();
      const queue = [window];
      while (queue.length) {
        const o = queue.shift();
        if (o === null || (typeof o !== 'object' && typeof o !== 'function') || seen.has(o)) continue;
        seen.add(o);
        if (typeof o === 'function' && Function.prototype.toString.call(o).includes(key)) return 'source';
        for (const name of Reflect.ownKeys(o)) {
          let v; try { v = o[name]; } catch (e) { continue; }
          if (v === key) return 'value';
          if (typeof v === 'string' && v.includes(key)) return 'text';
          queue.push(v);
        }
      }
      return 'nowhere'; })())JS";
    // The walk goes breadth first through own properties, symbols included, and skips getters that
    // throw. It must run before any call is made: the tests' __fetches is itself reachable from
    // the window and would show the key among the recorded headers.
    EXPECT_EQ(page.run(search), "nowhere");
}

// Runs one full call in each start order, then lets the page try to set up a second link to the
// bridge world.
TEST(BridgeWorld, LinksWhicheverWorldStartsFirst) {
    for (auto order : {Page::Order::BridgeWorldFirst, Page::Order::PageWorldFirst}) {
        Page page;
        page.load_bridge(true, order);
        page.run("__track('a', __WEFT_INTERNALS__.invoke('plugin:app|name'))");
        ASSERT_EQ(page.run("__fetches.length"), "1");
        // The key in the header shows that the request really passed through the bridge world, the
        // side that was given it.
        EXPECT_EQ(page.run("__fetches[0].init.headers['Weft-Invoke-Key']"), invoke_key);
        page.run("__respond(0, 200, {'Weft-Response': 'ok', 'Content-Type': 'application/json'}, '\"n\"')");
        EXPECT_EQ(page.json("__outcome.a"), R"({"resolved":"n"})");
        // The page cannot hand the bridge world a link of its own afterwards.
        page.run("var mine = document.createElement('span'), got = [];"
                 "mine.addEventListener('weft-down', (e) => got.push(e.detail));"
                 "document.dispatchEvent(new FocusEvent('weft-link', {relatedTarget: mine}));"
                 "mine.dispatchEvent(new CustomEvent('weft-up', {detail: {kind: 'raw', text: 'forged'}}))");
        // Had the bridge world accepted the page's element as a link, it could have sent messages
        // down to it; and the forged text sent up through it would show in __posted, checked next.
        EXPECT_EQ(page.json("got"), "[]");
        EXPECT_EQ(page.run("__posted.length"), "0");
    }
}

TEST(BridgeWorld, PostsInBatchesWithTheDocumentOnceItHasItsToken) {
    // Loads the pieces by hand instead of through load_bridge, because the token has to come late
    // and the text limit has to be small.
    Page page;
    // The document's token has not come yet: what the page posts waits.
    page.run_bridge(bridge_world_script(invoke_key, 64));
    page.run(message_handler_script());
    // The second value is an object, posted as the text its toString gives.
    page.run("ipc.postMessage('one'); ipc.postMessage({toString() { return 'two'; }});");
    EXPECT_EQ(page.run("__posts.length"), "0");
    page.run_bridge(document_token_script("first-token"));
    // Both texts were held and leave together in one post, in order, once the token is there. The
    // address is the bridge world's own location, not something the page supplied.
    EXPECT_EQ(page.json("__posts"),
              R"([{"address":"weft://localhost/index.html","token":"first-token","texts":["one","two"]}])");
    // Everything posted in one turn goes in one post; a text over the limit is not sent.
    page.run("ipc.postMessage('three'); ipc.postMessage('x'.repeat(65)); ipc.postMessage('x'.repeat(64));");
    // The lengths 3 and 3 are 'one' and 'two' from before. In the second post 5 is 'three' and 64
    // is the text exactly at the limit; the one of 65 characters is missing.
    EXPECT_EQ(page.json("__posts.map((p) => [p.token, p.texts.map((t) => t.length)])"),
              R"([["first-token",[3,3]],["first-token",[5,64]]])");
    // The dropped text leaves one entry in the bridge world's log, not in the page's.
    EXPECT_EQ(page.run_bridge("__log.length"), "1");
    // A later token is the one sent from then on.
    page.run_bridge(document_token_script("second-token"));
    page.run("ipc.postMessage('four')");
    // The token is looked up when a post is sent, so a new one needs no new link between the
    // worlds.
    EXPECT_EQ(page.json("__posts.at(-1).token"), R"("second-token")");
}

TEST(BridgeWorld, SplitsPostsAtTheirLimits) {
    // What one turn posts, and the number of texts in each post: at most 1000 texts and 2^20 characters in a
    // post, unless one text alone is longer; a text that would overfill the post sends the post first.
    struct Case {
        const char* turn;
        const char* counts;
    };
    // 2^20 is 1048576. Two texts of 400000 make 800000 and a third would make 1200000, so it
    // starts a new post. After 'a', a text of 2^20 would be one over, so 'a' leaves alone, the
    // long text fills a post by itself and 'b' follows. In the last case 2^20 - 1 plus 1 fits
    // exactly, and 'b' starts the next.
    const Case cases[] = {
        {"for (let i = 0; i < 2001; i++) ipc.postMessage('t');", "[1000,1000,1]"},
        {"for (let i = 0; i < 3; i++) ipc.postMessage('x'.repeat(400000));", "[2,1]"},
        {"ipc.postMessage('a'); ipc.postMessage('x'.repeat(1 << 20)); ipc.postMessage('b');", "[1,1,1]"},
        {"ipc.postMessage('x'.repeat((1 << 20) - 1)); ipc.postMessage('a'); ipc.postMessage('b');", "[2,1]"},
    };
    for (const Case& c : cases) {
        Page page;
        // The limit for a single text is set to 2^21, above the post limit, so the longest text
        // here is split off rather than dropped.
        page.run_bridge(bridge_world_script(invoke_key, 1 << 21));
        page.run(message_handler_script());
        page.run_bridge(document_token_script("token"));
        page.run(c.turn);
        EXPECT_EQ(page.json("__posts.map((p) => p.texts.length)"), c.counts) << c.turn;
    }
}

// Follows three calls in both directions: bytes, JSON, and an answer whose block is missing.
TEST(FastRoad, BytesCrossTheWorldsAsBlockNumbers) {
    Page page;
    page.add_fast_road();
    page.load_bridge();
    // The page's scripts never see the blocks object.
    EXPECT_EQ(page.run("typeof window.__weftFastBlocks"), "undefined");

    // A byte body goes into a block and only its number reaches the bridge world; JSON stays inline. Calls
    // leave in the order they were made.
    page.run("__track('raw', __WEFT_INTERNALS__.invoke('raw', new Uint8Array([1, 2, 3])));"
             "__track('json', __WEFT_INTERNALS__.invoke('json', {a: 1}));"
             "__track('gone', __WEFT_INTERNALS__.invoke('gone', [9]))");
    // The array [9] counts as bytes just like the Uint8Array, so it has a block too; the JSON call
    // between them has none.
    EXPECT_EQ(page.json("__put"), "[[1,2,3],[9]]");
    // A call's text is a JSON head, a line break and the inline body. With a block the body is
    // empty and bytes holds the block number; the JSON call has null for bytes instead. Block
    // numbers 1 and 2 follow the order of the puts.
    EXPECT_EQ(
        page.run_bridge(R"(JSON.stringify(__calls.map((c) => [c.bytes, c.keep, c.text.split('\n')[1]])))"),
        R"([[1,true,""],[null,true,"{\"a\":1}"],[2,true,""]])");

    // Answers' bytes come back as block numbers the page takes: bytes as an ArrayBuffer, a text type as
    // text; a block that is not there rejects the call.
    page.run(R"(__answers.set(7, new Uint8Array([4, 5]));
                __answers.set(8, new Uint8Array([...'{"b":2}'].map((c) => c.charCodeAt(0)))))");
    // An answer has the same shape as a call: a JSON head, then a line break before any inline
    // body. Here the bodies are in the blocks instead.
    const std::string ok_head = R"({"status":200,"ok":true,"type":"application/octet-stream"})";
    page.run_bridge("__answer(0, null, " + json_quote(ok_head + "\n") + ", 7)");
    page.run_bridge("__answer(1, null, " +
                    json_quote(R"({"status":200,"ok":true,"type":"application/json"})") + ", 8)");
    // No block 99 was stored, so take gives null and the call has to reject rather than resolve
    // with nothing.
    page.run_bridge("__answer(2, null, " + json_quote(ok_head + "\n") + ", 99)");
    // The type is checked as well as the bytes, since Array.from on a typed array would give the
    // same numbers.
    EXPECT_EQ(page.json("[__outcome.raw.resolved instanceof ArrayBuffer, Array.from(new "
                        "Uint8Array(__outcome.raw.resolved))]"),
              "[true,[4,5]]");
    EXPECT_EQ(page.json("__outcome.json"), R"({"resolved":{"b":2}})");
    EXPECT_EQ(page.json("__outcome.gone"),
              R"({"rejected":"the reply could not be read: its bytes are gone"})");
    // The call with the missing block gives up its callbacks too, so a failed read leaves nothing
    // registered.
    EXPECT_EQ(page.run("__WEFT_INTERNALS__.callbacks.size"), "0");
}

// The bridge world holds just a block number, which a fetch cannot send, so recovering the request
// depends on the page still having the original bytes.
TEST(FastRoad, ARefusedRoadSendsBlockedBytesAgainByTheScheme) {
    Page page;
    page.add_fast_road();
    page.load_bridge();
    page.run("__track('a', __WEFT_INTERNALS__.invoke('first', new Uint8Array([1, 2])))");
    // ASSERT, because __answer(0, ...) below needs a recorded call at that index.
    ASSERT_EQ(page.run_bridge("__calls.length"), "1");
    // The shell refuses the road (another version): the bridge world falls back to the scheme, which the
    // block cannot take, so the page sends the request again with its bytes.
    page.run_bridge("__answer(0, 'refused: another version', null, null)");
    ASSERT_EQ(page.run("__fetches.length"), "1");
    EXPECT_EQ(page.run("__fetches[0].url"), "ipc://localhost/first");
    // The body is the caller's two bytes again, not the block number 1 that went by the road.
    EXPECT_EQ(page.json("Array.from(__fetches[0].init.body)"), "[1,2]");
    // The warning is in the bridge world's log, because that is the side which learned of the
    // refusal.
    EXPECT_EQ(page.run_bridge("__log.filter((l) => l[0] === 'warn').length"), "1");
    page.run(R"(__respond(0, 200, {'Weft-Response': 'ok', 'Content-Type': 'application/json'}, '"done"'))");
    EXPECT_EQ(page.json("__outcome.a"), R"({"resolved":"done"})");
    // Later bytes are not put into blocks.
    page.run("__WEFT_INTERNALS__.invoke('second', new Uint8Array([3]))");
    // Unchanged after the second call: the page has been told that the road is closed and sends
    // the bytes themselves.
    EXPECT_EQ(page.json("__put"), "[[1,2]]");
    EXPECT_EQ(page.json("Array.from(__fetches[1].init.body)"), "[3]");
}

// The first page covers sending, answers out of order and one refused call; the second covers a
// batch that fails as a whole.
TEST(FastRoad, CallsOfOneTurnGoTogetherAndAreAnsweredEachOnItsOwn) {
    Page page;
    page.add_fast_road();
    page.load_bridge();
    // A call with nothing else on its way goes at once, in the same turn, as a single call.
    EXPECT_EQ(page.run("__track('c0', __WEFT_INTERNALS__.invoke('c0', {n: 0})); __bridge('__calls.length')"),
              "1");
    // Calls made while others wait go at the end of the turn, in batches of at most maxCalls; a call
    // left alone goes as a single call.
    page.run("for (const n of [1, 2, 3, 4]) __track('c' + n, __WEFT_INTERNALS__.invoke('c' + n, {n}))");
    // maxCalls is 3, so the four calls split into one batch of c1 to c3 and a remainder of one,
    // c4, which is not sent as a batch of its own.
    EXPECT_EQ(page.run_bridge(R"(JSON.stringify(__batches.map((b) => [b.keep, b.texts.map((t) =>
                                  JSON.parse(t.split('\n')[0]).cmd + ' ' + t.split('\n')[1])])))"),
              R"([[true,["c1 {\"n\":1}","c2 {\"n\":2}","c3 {\"n\":3}"]]])");
    // These positions are the indexes used with __answer further down: c0 is 0 and c4 is 1.
    EXPECT_EQ(page.run_bridge("JSON.stringify(__calls.map((c) => JSON.parse(c.text.split('\\n')[0]).cmd))"),
              R"(["c0","c4"])");

    // Answers come in any order, each settling its own call; a call the shell refuses closes the road, and
    // it goes by the scheme.
    const std::string ok = json_quote("{\"status\":200,\"ok\":true,\"type\":\"application/json\"}\n");
    page.run_bridge("__answerBatch(0, 1, null, " + ok + " + '\"two\"', null)");
    // The middle call is answered first and c1 stays pending, which shows that an answer is
    // matched by its index in the batch and not by arrival.
    EXPECT_EQ(page.json("[__outcome.c1, __outcome.c2]"), R"(["pending",{"resolved":"two"}])");
    page.run_bridge("__answerBatch(0, 0, null, " + ok + " + '\"one\"', null)");
    page.run_bridge("__answerBatch(0, 2, 'refused: no such call', null, null)");
    EXPECT_EQ(page.json("__outcome.c1"), R"({"resolved":"one"})");
    // Only the refused call is sent again; its two neighbours in the batch were answered already
    // and must not be run twice.
    ASSERT_EQ(page.run("__fetches.length"), "1");
    EXPECT_EQ(page.run("__fetches[0].url"), "ipc://localhost/c3");
    EXPECT_EQ(page.run_bridge("__log.filter((l) => l[0] === 'warn').length"), "1");
    // An answer for a call outside the batch is dropped.
    page.run_bridge("__answerBatch(0, 7, null, " + ok + " + '1', null)");

    page.run_bridge("__answer(1, null, " + ok + " + '\"four\"', null)");
    page.run_bridge("__answer(0, null, " + ok + " + '\"zero\"', null)");
    // The road was closed by the refusal of c3, yet calls already on it are still settled by their
    // own answers, here in reverse order.
    EXPECT_EQ(page.json("[__outcome.c4, __outcome.c0]"), R"([{"resolved":"four"},{"resolved":"zero"}])");

    // A batch that fails as a whole sends each of its calls by the scheme, once however often it is told.
    Page second;
    second.add_fast_road();
    second.load_bridge();
    // d0 finds nothing on its way and leaves at once as a single call, so the batch holds d1 and
    // d2.
    second.run("for (const n of [0, 1, 2]) __WEFT_INTERNALS__.invoke('d' + n, {n})");
    // Index -1 speaks for the whole batch instead of one of its calls.
    second.run_bridge("__answerBatch(0, -1, 'refused: another version', null, null)");
    second.run_bridge("__answerBatch(0, -1, 'refused: another version', null, null)");
    // Two requests, not four, although the failure was told twice. d0 is not among them, since it
    // was no part of the batch.
    EXPECT_EQ(second.json("__fetches.map((f) => f.url)"), R"(["ipc://localhost/d1","ipc://localhost/d2"])");
}

TEST(Invoke, WaitsForTheDispatcherAndSendsInOrder) {
    Page page;
    // Leaves __WEFT_INTERNALS__.ipc undefined, so both calls below have to wait.
    page.load_bridge(false);
    page.run("var __sent = []; __track('a', __WEFT_INTERNALS__.invoke('first')); "
             "__track('b', __WEFT_INTERNALS__.invoke('second', {n: 2}))");
    EXPECT_EQ(page.json("__timers.map((t) => t.ms)"), "[50]"); // one check, every 50 milliseconds
    // __runTimers empties the list before running it, so a timer set by a callback is left for the
    // next call instead of running in the same one. The count returned is of the timers just run.
    EXPECT_EQ(page.run("__runTimers()"), "1");
    EXPECT_EQ(page.json("__timers.map((t) => t.ms)"), "[50]"); // still not defined: look again
    // Takes the dispatcher's place and collects the messages. Defining it sends nothing by itself;
    // the next timer does.
    page.run("Object.defineProperty(__WEFT_INTERNALS__, 'ipc', {value: (m) => __sent.push(m)})");
    EXPECT_EQ(page.run("__sent.length"), "0");
    page.run("__runTimers()");
    // One timer served both calls, and they leave in the order they were made. A call without a
    // payload sends an empty object. Each call draws two ids, so the pairs are 100 and 101, then
    // 102 and 103.
    EXPECT_EQ(page.json("__sent.map((m) => [m.cmd, m.payload, m.callback, m.error])"),
              R"([["first",{},100,101],["second",{"n":2},102,103]])");
    EXPECT_EQ(page.run("__timers.length"), "0");

    // Once-only callbacks: the failure callback settles the promise and removes both.
    page.run("__WEFT_INTERNALS__.runCallback(101, 'no')");
    EXPECT_EQ(page.json("__outcome.a"), R"({"rejected":"no"})");
    // Settling through 101 removed its partner 100 as well; the second call's pair is untouched.
    EXPECT_EQ(page.json("[...__WEFT_INTERNALS__.callbacks.keys()]"), "[102,103]");
    // The success callback of a call that has already failed: the promise keeps its outcome and
    // the page logs a warning instead of throwing.
    page.run("__WEFT_INTERNALS__.runCallback(100, 'late')");
    EXPECT_EQ(
        page.json("__log.at(-1)"),
        R"(["warn","[Weft] no callback is registered under the id 100; the page may have been reloaded while the shell was answering it"])");

    // A call made once the dispatcher exists goes out at once.
    page.run("__WEFT_INTERNALS__.invoke('third')");
    // No timer was run since the call, so the third message was sent directly.
    EXPECT_EQ(page.run("__sent.length"), "3");
}

TEST(Invoke, RejectsWhenThePayloadCannotBeSent) {
    Page page;
    page.load_bridge();
    // JSON cannot express an object that contains itself, so encoding throws before anything is
    // sent.
    page.run(
        "const cyclic = {}; cyclic.self = cyclic; __track('a', __WEFT_INTERNALS__.invoke('cmd', cyclic))");
    // Only the start is compared, since the message is the engine's own. The callbacks must go as
    // well, because no answer will come to remove them.
    EXPECT_TRUE(page.json("__outcome.a").starts_with(R"({"rejected")"));
    EXPECT_EQ(page.run("__WEFT_INTERNALS__.callbacks.size"), "0");
    EXPECT_EQ(page.run("__fetches.length"), "0");
}

TEST(AnswerScripts, DeliverTheValueUnchanged) {
    // Values that go wrong when pasted into a script: quotes, backslashes, a closing script tag,
    // U+2028 and U+2029, and two texts of over 11000 characters. The __proto__ member tells
    // parsing from pasting: JSON.parse keeps it as an own member, while an object literal would
    // set the prototype and lose it from the output.
    const std::string values[] = {
        R"({"text":"it's \\ \"q\" </script>)"
        "\xE2\x80\xA8\xE2\x80\xA9"
        R"(","n":[1,2.5,null,true]})",
        "[\"" + std::string(12000, 'x') + "'\\\\\"]",
        "{\"__proto__\":{\"polluted\":1},\"big\":\"" + std::string(11000, 'b') + "\"}",
        "\"plain\"",
    };
    for (const std::string& value : values) {
        Page page;
        page.load_bridge();
        // A top-level const stays visible to later scripts of the same context, so the id can be
        // read in the next evaluation.
        page.run("var __got; const __id = __WEFT_INTERNALS__.transformCallback((v) => { __got = v; })");
        std::string id = page.run("__id");
        page.run(callback_script(static_cast<std::uint32_t>(std::stoul(id)), value));
        // The expected side parses the same JSON text in the same engine, so number and escape
        // formatting cannot cause a difference.
        EXPECT_EQ(page.run("JSON.stringify(__got)"),
                  page.run("JSON.stringify(JSON.parse(" + js_string_literal(value) + "))"))
            << value.substr(0, 60);
    }
}

TEST(ChannelScripts, DeliverInlineOrThroughTheFetch) {
    Page page;
    page.load_bridge();
    page.run(
        "var __messages = []; var __ch = __WEFT_INTERNALS__.transformCallback((m) => __messages.push(m))");
    auto channel = static_cast<std::uint32_t>(std::stoul(page.run("__ch")));
    // Three ways for a message to arrive: JSON text inline, bytes inline, and an id under which
    // the page has to fetch the message. The second argument is the message's index in the
    // channel.
    page.run(channel_message_script(channel, 0, std::string("{\"a\":1}"), std::nullopt));
    page.run(channel_message_script(channel, 1, std::vector<std::uint8_t>{1, 2, 3}, std::nullopt));
    page.run(channel_message_script(channel, 2, std::string(), 42u));
    // Just the third message causes a request; the two inline ones were delivered by their
    // scripts.
    ASSERT_EQ(page.run("__fetches.length"), "1");
    EXPECT_EQ(page.run("__fetches[0].url"), "ipc://localhost/plugin%3A__WEFT_CHANNEL__%7Cfetch");
    EXPECT_EQ(page.run("__fetches[0].init.body"), "null");
    // 42 is the id passed to channel_message_script; the page sends it back so that the stored
    // message can be found.
    EXPECT_EQ(page.run("__fetches[0].init.headers['Weft-Channel-Id']"), "42");
    page.run(
        "__respond(0, 200, {'Weft-Response': 'ok', 'Content-Type': 'application/json'}, '[\"stored\"]')");
    page.run(channel_end_script(channel, 3));
    // A buffer would stringify as an empty object, so it is spelled out as numbers first. The end
    // arrives through the same callback, with its own index after the last message.
    EXPECT_EQ(
        page.json("__messages.map((m) => m.message instanceof ArrayBuffer ? "
                  "{buffer: Array.from(new Uint8Array(m.message)), index: m.index} : m)"),
        R"([{"message":{"a":1},"index":0},{"buffer":[1,2,3],"index":1},{"message":["stored"],"index":2},{"end":true,"index":3}])");
}

TEST(EventPiece, DeliversToRecordedListenersOnly) {
    Page page;
    page.load_bridge();
    // The table records ids 3 and 5, and the call names 5, 4 and 3. Delivery follows the list that
    // was passed, so h2 runs before h1, and 4, which has no entry, is skipped. The second call
    // names an event without a table entry and reaches nobody, although id 3 exists under another
    // event.
    page.run(R"JS(
      var __events = [];
      const h1 = __WEFT_INTERNALS__.transformCallback((e) => __events.push(['h1', e.id, e.payload]));
      const h2 = __WEFT_INTERNALS__.transformCallback((e) => __events.push(['h2', e.id, e.payload]));
      const table = Object.create(null);
      table['my-event'] = Object.create(null);
      table['my-event'][3] = {target: {kind: 'Any'}, handlerId: h1};
      table['my-event'][5] = {target: {kind: 'Any'}, handlerId: h2};
      window.__internal_unstable_listeners_object_id__ = table;
      __internal_unstable_listeners_function_id__({event: 'my-event', payload: 5}, [5, 4, 3]);
      __internal_unstable_listeners_function_id__({event: 'other', payload: 1}, [3]);
    )JS");
    EXPECT_EQ(page.json("__events"), R"([["h2",5,5],["h1",3,5]])");
}

TEST(ServiceScripts, PathPrintAndZoom) {
    Page page;
    page.load_bridge();
    page.run(path_page_script());
    page.run("window.print = function () {};"); // the window's own print, a configurable property
    // Runs after the line above, because it has to replace a print that is already there; the
    // result is then locked against writing.
    page.run(print_script());
    page.run(zoom_script());
    EXPECT_EQ(page.json("__WEFT_INTERNALS__.plugins.path"), R"({"sep":"/","delimiter":":"})");
    EXPECT_EQ(page.json("Object.getOwnPropertyDescriptor(window, 'print').writable"), "false");

    page.run("print()");
    ASSERT_EQ(page.run("__fetches.length"), "1");
    EXPECT_EQ(page.run("__fetches[0].url"), "ipc://localhost/plugin%3Awebview%7Cprint");

    // Ctrl with keys and the wheel: 0.2 steps between 0.2 and 10, each change sent.
    page.run(R"JS(
      const key = (k, ctrl = true) => { const e = {key: k, ctrlKey: ctrl, altKey: false, metaKey: false, prevented: false,
        preventDefault() { this.prevented = true; }}; __listeners['window:keydown'][0](e); return e.prevented; };
      const wheel = (dy) => __listeners['window:wheel'][0]({ctrlKey: true, deltaY: dy, preventDefault() {}});
      key('='); key('+'); key('-', false); key('-'); key('0'); key('0');
      for (let i = 0; i < 6; i++) wheel(10);
      for (let i = 0; i < 60; i++) wheel(-10);
    )JS");
    // '=' and '+' give 1.2 and 1.4, '-' without Ctrl does nothing, '-' gives 1.2 and the first '0'
    // gives 1; the second changes nothing and is not sent. Of six wheel steps down four are sent,
    // ending at 0.2. Of sixty up, 49 reach 10 and the rest are silent. The sums must be rounded,
    // since 0.4 + 0.2 in doubles is 0.6000000000000001.
    EXPECT_EQ(
        page.json("__fetches.slice(1).map((f) => JSON.parse(f.init.body).value)"),
        "[1.2,1.4,1.2,1,0.8,0.6,0.4,0.2,"
        "0.4,0.6,0.8,1,1.2,1.4,1.6,1.8,2,2.2,2.4,2.6,2.8,3,3.2,3.4,3.6,3.8,4,4.2,4.4,4.6,4.8,5,5.2,5.4,5.6,"
        "5.8,6,6.2,6.4,6.6,6.8,7,7.2,7.4,7.6,7.8,8,8.2,8.4,8.6,8.8,9,9.2,9.4,9.6,9.8,10]");
    // slice(1) leaves out the print request made earlier in the test.
    EXPECT_EQ(page.run("__fetches.slice(1).every((f) => f.url === "
                       "'ipc://localhost/plugin%3Awebview%7Cset_webview_zoom')"),
              "true");
}

TEST(DragRegions, DecideByTheComposedPath) {
    struct Case {
        const char* path; // elements from the pressed one outwards
        int detail;
        const char* sent; // the command sent, or "" for none
    };
    // An empty value or 'true' counts when the region itself is pressed; 'deep' also covers what
    // is inside it. On the way out to a deep region, a button, a button role, tabindex 0 or an
    // editable element blocks the drag, while tabindex -1 and contenteditable 'false' do not. A
    // nearer 'false' switches the region off. Path entries without attributes, such as document
    // and window, must be passed over. A detail of 2 is the second press of a double click.
    const Case cases[] = {
        {"[el('DIV', {'data-weft-drag-region': ''})]", 1, "start_dragging"},
        {"[el('DIV', {'data-weft-drag-region': 'true'})]", 1, "start_dragging"},
        {"[el('SPAN'), el('DIV', {'data-weft-drag-region': 'true'})]", 1, ""},
        {"[el('SPAN'), el('DIV', {'data-weft-drag-region': 'deep'})]", 1, "start_dragging"},
        {"[el('BUTTON'), el('DIV', {'data-weft-drag-region': 'deep'})]", 1, ""},
        {"[el('SPAN', {role: 'button'}), el('DIV', {'data-weft-drag-region': 'deep'})]", 1, ""},
        {"[el('SPAN', {tabindex: '0'}), el('DIV', {'data-weft-drag-region': 'deep'})]", 1, ""},
        {"[el('SPAN', {tabindex: '-1'}), el('DIV', {'data-weft-drag-region': 'deep'})]", 1, "start_dragging"},
        {"[el('SPAN', {contenteditable: 'false'}), el('DIV', {'data-weft-drag-region': 'deep'})]", 1,
         "start_dragging"},
        {"[el('SPAN', {contenteditable: ''}), el('DIV', {'data-weft-drag-region': 'deep'})]", 1, ""},
        {"[el('SPAN', {'data-weft-drag-region': 'false'}), el('DIV', {'data-weft-drag-region': 'deep'})]", 1,
         ""},
        {"[{}, el('DIV', {'data-weft-drag-region': 'deep'}), document, window]", 1, "start_dragging"},
        {"[el('DIV')]", 1, ""},
        {"[el('DIV', {'data-weft-drag-region': ''})]", 2, "internal_toggle_maximize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Page page;
        page.load_bridge();
        page.run(drag_region_script());
        // el mimics the two parts of an element used here, giving null for a missing attribute as
        // the DOM does. mouse calls the first recorded document listener of its type directly, so
        // the path is whatever the case says.
        page.run(std::string(R"JS(
          function el(tag, attributes = {}) {
            return {tagName: tag, getAttribute: (n) => (n in attributes ? attributes[n] : null)};
          }
          var __path = )JS") +
                 c.path + R"JS(;
          var __stopped = false;
          function mouse(type, detail, x) {
            const e = {button: 0, detail, clientX: x, clientY: 1, composedPath: () => __path,
              preventDefault() {}, stopImmediatePropagation() { __stopped = true; }};
            __listeners[type][0](e);
          }
        )JS");
        // Press and release are at the same point, which a double press needs in order to toggle.
        page.run("mouse('mousedown', " + std::to_string(c.detail) + ", 1); mouse('mouseup', " +
                 std::to_string(c.detail) + ", 1)");
        std::string sent = page.run("__fetches.map((f) => decodeURIComponent(f.url.slice(16))).join()");
        EXPECT_EQ(sent, std::string(c.sent).empty() ? "" : std::string("plugin:window|") + c.sent);
        // Starting a drag also keeps the press from the page's later listeners; the double press
        // and the ignored presses let it through.
        EXPECT_EQ(page.run("__stopped"), std::string(c.sent) == "start_dragging" ? "true" : "false");
    }

    // A double press released elsewhere toggles nothing.
    Page page;
    page.load_bridge();
    page.run(drag_region_script());
    // The press is at x 5 and the release at x 6, so a single pixel of movement is enough to
    // cancel the toggle.
    page.run(R"JS(
      const region = {tagName: 'DIV', getAttribute: (n) => (n === 'data-weft-drag-region' ? 'deep' : null)};
      const at = (type, x) => __listeners[type][0]({button: 0, detail: 2, clientX: x, clientY: 0,
        composedPath: () => [region], preventDefault() {}, stopImmediatePropagation() {}});
      at('mousedown', 5); at('mouseup', 6);
    )JS");
    EXPECT_EQ(page.run("__fetches.length"), "0");
}

} // namespace
} // namespace weft
