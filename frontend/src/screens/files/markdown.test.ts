import { describe, expect, it } from "vitest";
import { assetUrl } from "../../bridge";
import { frontMatterEntries, splitFrontMatter } from "./frontMatter";
import { isSafeLink, renderMarkdown } from "./markdown";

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
