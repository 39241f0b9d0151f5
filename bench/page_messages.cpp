// Times what the shell reads of a page's message before judging it, in process, on values of
// the real JavaScript engine: a ping (the baseline), a message whose one string passes 64 MiB
// (refused by its strings' length) and that message turned into JSON text, as every message
// with the launch's key was before its size was known.

#include <glib.h>
#include <jsc/jsc.h>

#include <cstdio>
#include <stdexcept>

#include "bench_support.hpp"
#include "shell/page_value.hpp"

int main(int argc, char** argv) {
  return bench::run_main("page_messages", [&] {
    int runs = 10;
    bench::CommandLine("page_messages", "page_messages [--runs N]")
        .number("--runs", runs)
        .parse(argc, argv);
    JSCContext* context = jsc_context_new();
    JSCValue* ping = jsc_context_evaluate(context, "({key: 'k', id: 1, name: 'ping', args: {}})", -1);
    JSCValue* large = jsc_context_evaluate(
        context, "({key: 'k', id: 2, name: 'ping', args: {blob: 'x'.repeat(65 * 1024 * 1024)}})",
        -1);
    const auto small = bench::measure(runs, [&] {
      if (!tamsork::shell::read_page_value(ping, "k").json) throw std::runtime_error("no text");
    });
    const auto refused = bench::measure(runs, [&] {
      if (!tamsork::shell::read_page_value(large, "k").oversized) {
        throw std::runtime_error("the 65 MiB message was not found oversized");
      }
    });
    const auto text = bench::measure(runs, [&] { g_free(jsc_value_to_json(large, 0)); });
    std::printf("| the message read | median (ms) | slowest (ms) |\n|---|---|---|\n");
    std::printf("| ping | %.2f | %.2f |\n", small.median_ms, small.slowest_ms);
    std::printf("| 65 MiB, refused by its strings' length | %.1f | %.1f |\n", refused.median_ms,
                refused.slowest_ms);
    std::printf("| 65 MiB, turned into JSON text (as before) | %.1f | %.1f |\n", text.median_ms,
                text.slowest_ms);
    std::printf("turned into text against refused: %.0fx; refused against ping: %.1fx\n",
                text.median_ms / refused.median_ms, refused.median_ms / small.median_ms);
    g_object_unref(large);
    g_object_unref(ping);
    g_object_unref(context);
    return 0;
  });
}
