/*
 * Answers two benchmark commands and grants pages access to them. The service matches a command by
 * its bare name, claims it and answers it before handle returns, with bad arguments too. The
 * grants are stored under the full names from the header, so renaming a command means changing
 * both places.
 */
#include "bench_service.h"

#include "shell/bridge/channel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwell_bench {

namespace {

class BenchService final : public weft::Service {
public:
    std::string_view name() const override { return "bench"; }

    weft::Claim handle(weft::Invocation& invocation) override {
        if (invocation.command == "echo") {
            echo(invocation);
            return weft::Claim::Claimed;
        }
        if (invocation.command == "channel") {
            channel(invocation);
            return weft::Claim::Claimed;
        }
        return weft::Claim::NotClaimed;
    }

private:
    static void echo(weft::Invocation& invocation) {
        // Raw bytes go back as they came: no copy (on the fast road, the call's own block is sent back).
        if (const auto* raw = std::get_if<weft::Bytes>(&invocation.body)) {
            invocation.answer(weft::BridgeReply::ok_raw(*raw));
        } else {
            invocation.answer(weft::BridgeReply::ok_json(std::get<weft::json::value>(invocation.body)));
        }
    }

    static void channel(weft::Invocation& invocation) {
        auto channel = weft::channel_argument(invocation, "channel");
        auto count = weft::u32_argument(invocation, "count");
        auto size = weft::u32_argument(invocation, "size");
        if (!channel || !count || !size) {
            // The first argument that failed, in the order channel, count, size, supplies the
            // error text; no message has been sent yet.
            invocation.answer(weft::BridgeReply::fail_text(!channel ? channel.error().message
                                                           : !count ? count.error().message
                                                                    : size.error().message));
            return;
        }
        if (*size < weft::channel_inline_raw_limit) {
            // The quotes are not counted in size: size 3 gives five characters of JSON, size 0 an
            // empty string.
            const std::string message = "\"" + std::string(*size, 'x') + "\"";
            for (std::uint32_t i = 0; i < *count; ++i) {
                channel->send_json_text(message);
            }
        } else {
            for (std::uint32_t i = 0; i < *count; ++i) {
                // Every message gets a newly filled buffer, so that cost is part of each send,
                // unlike the text above, built once.
                channel->send_raw(std::vector<std::uint8_t>(*size, 'x'));
            }
        }
        // With count 0 no loop body runs and the channel is just ended. The answer follows the
        // last send and the end.
        channel->end();
        invocation.answer(weft::BridgeReply::ok_json(nullptr));
    }
};

} // namespace

std::unique_ptr<weft::Service> make_bench_service() {
    return std::make_unique<BenchService>();
}

void grant_bench_commands(weft::AccessControlList& acl) {
    for (const char* command : {echo_command, channel_command}) {
        weft::CommandGrant grant;
        grant.window_patterns = {"main"};
        grant.context = weft::GrantContext{weft::GrantContext::Local{}};
        // Appends to the command's existing grants, so a second call adds duplicates.
        acl.allowed_grants[command].push_back(std::move(grant));
    }
}

} // namespace tarnwell_bench
