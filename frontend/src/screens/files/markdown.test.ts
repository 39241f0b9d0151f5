import { describe, expect, it } from "vitest";
import { assetUrl } from "../../bridge";
import { frontMatterEntries, splitFrontMatter } from "./frontMatter";
import { isSafeLink, markdownPreview, PREVIEW_CHARS, renderMarkdown } from "./markdown";
import { wikilinkResolver } from "./wikilinks";

function parse(html: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = html;
  return box;
}

describe("renderMarkdown keeps notebook text inert", () => {
  it.each([
    ["a script tag", "<script>window.hacked = 1</script>"],
    ["an inline handler", '<img src="x" onerror="window.hacked = 1">'],
    ["an iframe", '<iframe src="https://example.com"></iframe>'],
    ["html inside a paragraph", "hello <b onclick=\"x()\">bold</b>"],
  ])("escapes %s instead of passing it through", (_name, source) => {
    const box = parse(renderMarkdown(source));
    expect(box.querySelector("script, iframe, b, img")).toBeNull();
    expect(box.textContent).toContain(source.slice(0, 8));
  });

  it.each([
    ["[x](javascript:alert(1))"],
    ["[x](JAVASCRIPT:alert(1))"],
    ["[x](&#106;avascript:alert(1))"],
    ["[x](vbscript:msgbox)"],
    ["[x](data:text/html;base64,PHNjcmlwdD4=)"],
    ["[x](file:///etc/passwd)"],
    ["<javascript:alert(1)>"],
    ["![x](javascript:alert(1))"],
    ["[x](tamsork://open)"],
    ["[x](//evil.example/x)"],
  ])("drops the unsafe target of %s", (source) => {
    const box = parse(renderMarkdown(source));
    for (const a of box.querySelectorAll("a")) {
      // Only a path, an anchor, or an http(s)/mailto address may remain.
      expect(a.getAttribute("href") ?? "").toMatch(/^(https?:|mailto:|(?!\/\/)[^:]*$)/i);
    }
    for (const img of box.querySelectorAll("img")) {
      expect(img.getAttribute("src") ?? "").not.toMatch(/^javascript:/i);
    }
  });

  it("keeps http(s) and mailto links, linkifies bare addresses and shows the address on hover", () => {
    const box = parse(renderMarkdown("[site](https://example.com/a) and www.example.org and [m](mailto:a@b.c)"));
    const hrefs = [...box.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(hrefs).toEqual(["https://example.com/a", "http://www.example.org", "mailto:a@b.c"]);
    expect(box.querySelector("a")!.getAttribute("title")).toBe("https://example.com/a");
    expect(box.querySelector("a")!.getAttribute("rel")).toContain("noopener");
  });
});

describe("renderMarkdown images", () => {
  it.each([
    ["relative to the document", "![p](img/a.png)", "/nb/docs/img/a.png"],
    ["up a folder", "![p](../.attachments/1-a.png)", "/nb/.attachments/1-a.png"],
    ["with an escaped space", "![p](my%20pic.png)", "/nb/docs/my pic.png"],
    ["absolute", "![p](/home/u/pic.jpg)", "/home/u/pic.jpg"],
  ])("loads an image %s through its asset address", (_name, source, path) => {
    const img = parse(renderMarkdown(source, { baseDir: "/nb/docs" })).querySelector("img")!;
    expect(img.getAttribute("src")).toBe(assetUrl(path));
    expect(img.getAttribute("alt")).toBe("p");
  });

  it("leaves remote images as they are", () => {
    const img = parse(renderMarkdown("![p](https://example.com/a.png)", { baseDir: "/nb" })).querySelector("img")!;
    expect(img.getAttribute("src")).toBe("https://example.com/a.png");
  });
});

describe("isSafeLink", () => {
  it.each([
    ["notes/a.md", true],
    ["#top", true],
    ["https://x.org", true],
    ["MAILTO:a@b", true],
    ["//evil.example/x", false],
    ["javascript:x", false],
    ["tamsork://x", false],
  ])("%s → %s", (url, safe) => expect(isSafeLink(url)).toBe(safe));
});

describe("front matter", () => {
  it("splits the block from the body and lists keys with their values as text", () => {
    const text = "---\ntitle: Plan: phase 2\ntags:\n  - a\n  - b\n# a comment\n'quoted key': yes\nempty:\n---\n# Body\n";
    const split = splitFrontMatter(text);
    expect(split.body).toBe("# Body\n");
    expect(frontMatterEntries(split.lines!)).toEqual([
      { key: "title", value: "Plan: phase 2" },
      { key: "tags", value: "- a\n- b" },
      { key: "quoted key", value: "yes" },
      { key: "empty", value: "" },
    ]);
  });

  it.each([
    ["no block", "# Just text\n---\n"],
    ["an unclosed block", "---\ntitle: x\n\nbody"],
    ["a rule that is not on the first line", "\n---\na: b\n---\n"],
  ])("leaves a document with %s whole", (_name, text) => {
    expect(splitFrontMatter(text)).toEqual({ lines: null, body: text });
  });
});

const dir = "/n/.tamsork";
const resolve = wikilinkResolver(dir, [`${dir}/notes/plan.md`, `${dir}/plan.markdown`, `${dir}/a/report.md`, `${dir}/b/Report.md`]);

describe("wiki links in rendered Markdown", () => {
  it.each([
    ["[[notes/plan]]", "notes/plan", `${dir}/notes/plan.md`],
    ["[[Plan|the plan]]", "the plan", `${dir}/plan.markdown`],
    ["[[ report | both reports ]]", "both reports", `${dir}/a/report.md`],
  ])("%s links to its document with the alias as text", (source, text, path) => {
    const link = parse(renderMarkdown(`see ${source} now`, { resolveWikilink: resolve })).querySelector("a.wikilink")!;
    expect(link.textContent).toBe(text);
    expect(link.getAttribute("data-wikilink-path")).toBe(path);
    expect(link.getAttribute("href")).toBe("#");
  });

  it("shows a target that names nothing as a missing link, never as a link", () => {
    const box = parse(renderMarkdown("[[gone|Gone <b>x</b>]] and [[gone2]]", { resolveWikilink: resolve }));
    expect(box.querySelector("a")).toBeNull();
    const missing = [...box.querySelectorAll(".wikilink.missing")].map((m) => [m.textContent, m.getAttribute("title")]);
    expect(missing).toEqual([
      ["Gone <b>x</b>", "No document “gone”"],
      ["gone2", "No document “gone2”"],
    ]);
  });

  it.each([
    ["an alias across lines", "[[plan|a\nb]]"],
    ["an empty target", "[[ |x]]"],
    ["a bracket inside", "[[a[b]]"],
    ["code", "`[[plan]]`"],
  ])("leaves %s as text", (_name, source) => {
    const box = parse(renderMarkdown(source, { resolveWikilink: resolve }));
    expect(box.querySelector(".wikilink")).toBeNull();
  });

  it("shows wiki links as text where no notebook resolves them", () => {
    const box = parse(renderMarkdown("[[plan|Plan]]"));
    expect(box.querySelector("a")).toBeNull();
    expect(box.querySelector(".wikilink:not(.missing)")!.textContent).toBe("Plan");
  });
});

describe("task-list items", () => {
  it("show check boxes, checked for x, with the rest of the text kept", () => {
    const box = parse(renderMarkdown("- [ ] open one\n- [x] done **one**\n- [X] also\n- plain [ ] item\n- [y] not a task\n\n1. [ ] numbered"));
    const items = [...box.querySelectorAll("li")].map((li) => {
      const input = li.querySelector<HTMLInputElement>("input[type=checkbox]");
      return [li.textContent!.trim(), input ? input.checked : "no box", li.classList.contains("task-list-item")];
    });
    expect(items).toEqual([
      ["open one", false, true],
      ["done one", true, true],
      ["also", true, true],
      ["plain [ ] item", "no box", false],
      ["[y] not a task", "no box", false],
      ["numbered", false, true],
    ]);
    for (const input of box.querySelectorAll("input")) {
      expect(input.disabled).toBe(true);
      expect(input.getAttribute("aria-label")).toMatch(/^(Done|Not done)$/);
    }
  });

  it("a box never comes from text outside a list item's start", () => {
    const box = parse(renderMarkdown("[ ] paragraph\n\n> - [x] quoted\n\n```\n- [ ] code\n```"));
    expect(box.querySelectorAll("input").length).toBe(1);
    expect(box.querySelector("blockquote input")).not.toBeNull();
  });
});

describe("markdownPreview shows the words a reader sees, never the syntax", () => {
  it.each([
    ["emphasis", "Written **by** the _tool_", "Written by the tool"],
    ["a link shows its text", "See [the docs](https://example.com/a) now", "See the docs now"],
    ["a bare address", "At <https://example.com>", "At https://example.com"],
    ["a heading, then a paragraph", "# Goal\n\nShip   the\nlogin", "Goal Ship the login"],
    ["list items", "- one\n- two\n  1. nested", "one two nested"],
    ["task-list items", "- [x] shipped\n- [ ] open", "☑ shipped ☐ open"],
    ["a wiki link with an alias", "See [[notes/idea|the idea]] and [[plan]]", "See the idea and plan"],
    ["inline code keeps its text", "Run `make -j3` first", "Run make -j3 first"],
    ["an image by its description", "![the diagram](img/a.png) above", "the diagram above"],
    ["escapes and entities as read", "a \\*star\\* &amp; &lt;tag&gt;", "a *star* & <tag>"],
    ["raw HTML is text, as rendered", "<b>raw</b> and <!-- c -->", "<b>raw</b> and <!-- c -->"],
    ["a quote and a code block", "> quoted\n\n```sh\nls -l\n```", "quoted ls -l"],
    ["a table's cells", "| a | b |\n|---|---|\n| 1 | 2 |", "a b 1 2"],
    ["nothing but syntax", "---\n\n***\n", ""],
  ])("%s", (_name, source, expected) => {
    expect(markdownPreview(source)).toBe(expected);
  });

  it("cuts a long text by characters with an ellipsis, and reads a huge one only in part", () => {
    const long = markdownPreview(`**${"ü".repeat(PREVIEW_CHARS + 50)}**`);
    expect(long).toBe(`${"ü".repeat(PREVIEW_CHARS)}…`);
    // The text after the part read is not there, and its end is marked as cut.
    const huge = markdownPreview(`Intro\n\n${"---\n".repeat(5000)}Tail`);
    expect(huge).toBe("Intro…");
  });
});
