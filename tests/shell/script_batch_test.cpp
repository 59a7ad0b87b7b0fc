// A batch of page scripts as JavaScriptCore runs it: in order, each failure its own.

#include "shell/core/script_batch.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

namespace weft {
namespace {

// Runs text in a fresh context with a global `log` array; gives the log as JSON, or the exception.
std::string run(const std::string& text) {
    JSCContext* context = jsc_context_new();
    JSCValue* ignored = jsc_context_evaluate(context, "var log = [];", -1);
    g_object_unref(ignored);
    // The length is passed explicitly, where the setup call above uses -1 to have its text read up
    // to the terminating null.
    JSCValue* result = jsc_context_evaluate(context, text.c_str(), static_cast<gssize>(text.size()));
    g_object_unref(result);
    std::string out;
    // The context keeps an uncaught exception and owns it, so it can be read after the result is
    // released and is not unreferenced here. Its name is copied into out before the context goes.
    if (JSCException* exception = jsc_context_get_exception(context)) {
        out = std::string("exception: ") + jsc_exception_get_name(exception);
    } else {
        JSCValue* log = jsc_context_get_value(context, "log");
        char* json = jsc_value_to_json(log, 0);
        out = json;
        g_free(json);
        g_object_unref(log);
    }
    g_object_unref(context);
    return out;
}

TEST(ScriptBatchTest, RunsEachScriptInOrderWithItsOwnFailureAndDeclarations) {
    ScriptBatch batch;
    EXPECT_EQ(batch.add("log.push(1)"), ScriptBatch::Added::First);
    // A script that will throw still joins, as add does not run it.
    EXPECT_EQ(batch.add("throw new Error('one script fails')"), ScriptBatch::Added::Joined);
    // The trailing line comment would swallow anything joined on the same line, so the 4 that
    // follows in the log shows that it ends with its own script.
    batch.add("log.push(3) // a last line comment");
    batch.add("let a = 4; log.push(a);");
    // Declaring a twice with let in one scope is a syntax error; getting both 4 and 5 needs a
    // separate scope for each script.
    batch.add("let a = 5; log.push(a);");
    batch.add("null.property");
    batch.add("log.push(7)");
    ScriptBatch::Taken taken = batch.take();
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(taken.scripts.size(), 7u);
    // The second and sixth scripts throw, so seven scripts leave five entries, and neither
    // exception may reach the context or run would return its name instead.
    EXPECT_EQ(run(taken.joined), "[1,3,4,5,7]");
}

TEST(ScriptBatchTest, AScriptThatDoesNotParseSpoilsTheBatchSoEachRunsAlone) {
    ScriptBatch batch;
    batch.add("log.push(1)");
    batch.add("log.push(");
    ScriptBatch::Taken taken = batch.take();
    // A syntax error stops the whole joined text before any of it runs, so even the first push is
    // lost. The separate copies in taken.scripts let the good script run alone.
    EXPECT_EQ(run(taken.joined), "exception: SyntaxError");
    EXPECT_EQ(run(taken.scripts[0]), "[1]");
}

TEST(ScriptBatchTest, ABatchStaysUnderItsLengthButAlwaysTakesOneScript) {
    ScriptBatch batch;
    const std::string big(ScriptBatch::max_length, 'x');
    EXPECT_EQ(batch.room_for(big), ScriptBatch::Room::Fits);
    batch.add(big);
    EXPECT_EQ(batch.room_for("log.push(1)"), ScriptBatch::Room::Full);
    batch.take();
    EXPECT_EQ(batch.room_for("log.push(1)"), ScriptBatch::Room::Fits);
    batch.add(std::string(ScriptBatch::max_length / 2, 'x'));
    // With half the limit already held, a further quarter makes three quarters and fits, but
    // another half leaves no room.
    EXPECT_EQ(batch.room_for(std::string(ScriptBatch::max_length / 4, 'x')), ScriptBatch::Room::Fits);
    EXPECT_EQ(batch.room_for(std::string(ScriptBatch::max_length / 2, 'x')), ScriptBatch::Room::Full);
}

} // namespace
} // namespace weft
