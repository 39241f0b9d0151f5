// Times what the shell reads of a page's message on its main thread before judging it, in
// process, on values of the real JavaScript engine: a ping (the baseline), a save of 5 MB
// (its JSON text, made in the page, copied), that save's value turned into JSON text here as
// it was before the page made the text, and a text past 64 MiB (refused by its length).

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
    // As the bridge posts a call: its JSON text, made in the page, beside the key and the id.
    JSCValue* ping = jsc_context_evaluate(
        context, "({key: 'k', id: 1, json: JSON.stringify({key: 'k', id: 1, name: 'ping', args: {}})})",
        -1);
    JSCValue* save = jsc_context_evaluate(
        context,
        "({key: 'k', id: 2, json: JSON.stringify({key: 'k', id: 2, name: 'write_file', args: "
        "{filePath: '/n/a.md', content: 'line of a document\\n'.repeat(5 * 1024 * 1024 / 19)}})})",
        -1);
    JSCValue* large = jsc_context_evaluate(
        context, "({key: 'k', id: 3, json: 'x'.repeat(65 * 1024 * 1024)})", -1);
    // The same save as the page's value itself, turned into JSON text here, as it was before.
    JSCValue* save_value = jsc_context_evaluate(
        context,
        "({key: 'k', id: 2, name: 'write_file', args: {filePath: '/n/a.md', content: 'line of a "
        "document\\n'.repeat(5 * 1024 * 1024 / 19)}})",
        -1);
    const auto small = bench::measure(runs, [&] {
      if (!tamsork::shell::read_page_value(ping, "k").json) throw std::runtime_error("no text");
    });
    const auto copied = bench::measure(runs, [&] {
      if (!tamsork::shell::read_page_value(save, "k").json) throw std::runtime_error("no text");
    });
    const auto before = bench::measure(runs, [&] { g_free(jsc_value_to_json(save_value, 0)); });
    const auto refused = bench::measure(runs, [&] {
      if (!tamsork::shell::read_page_value(large, "k").oversized) {
        throw std::runtime_error("the 65 MiB message was not found oversized");
      }
    });
    std::printf("| the message read on the main thread | median (ms) | slowest (ms) |\n|---|---|---|\n");
    std::printf("| ping | %.2f | %.2f |\n", small.median_ms, small.slowest_ms);
    std::printf("| a save of 5 MB, its text copied | %.1f | %.1f |\n", copied.median_ms,
                copied.slowest_ms);
    std::printf("| the same save turned into JSON text (as before) | %.1f | %.1f |\n",
                before.median_ms, before.slowest_ms);
    std::printf("| 65 MiB, refused by its text's length | %.1f | %.1f |\n", refused.median_ms,
                refused.slowest_ms);
    std::printf("turned into text against copied: %.1fx; refused against ping: %.1fx\n",
                before.median_ms / copied.median_ms, refused.median_ms / small.median_ms);
    g_object_unref(save_value);
    g_object_unref(save);
    g_object_unref(large);
    g_object_unref(ping);
    g_object_unref(context);
    return 0;
  });
}
