import { describe, expect, it } from "vitest";
import type { TreeNode } from "./api";
import { renderMarkdown } from "./markdown";
import { treeDocuments, wikilinkResolver } from "./wikilinks";

const dir = "/n/.tamsork";
const resolve = wikilinkResolver(dir, [
  `${dir}/notes/plan.md`,
  `${dir}/plan.markdown`,
  `${dir}/b/Report.md`,
  `${dir}/a/report.md`,
  `${dir}/archive.tar.md`,
  `${dir}/.hidden/secret.md`,
  `${dir}/notes/.draft.md`,
  `${dir}/picture.png`,
  "/elsewhere/outside.md",
]);

describe("wiki link targets resolve as the rename rewrite names documents", () => {
  it.each([
    ["notes/plan", `${dir}/notes/plan.md`],
    ["NOTES/Plan", `${dir}/notes/plan.md`],
    ["  notes/plan \n", `${dir}/notes/plan.md`],
    // A path target wins over a name target of another document.
    ["plan", `${dir}/plan.markdown`],
    // Of two documents with one name the first in path order is taken.
    ["report", `${dir}/a/report.md`],
    ["b/report", `${dir}/b/Report.md`],
    ["archive.tar", `${dir}/archive.tar.md`],
    // Extensions, other forms and what the rewrite never reads name nothing.
    ["notes/plan.md", null],
    ["plan#Goals", null],
    ["old/plan", null],
    ["secret", null],
    [".draft", null],
    ["picture", null],
    ["outside", null],
    ["", null],
  ])("%j", (target, expected) => {
    expect(resolve(target)).toBe(expected);
  });

  it("finds the documents of a file tree at any depth", () => {
    const file = (path: string): TreeNode => ({ id: path, name: path, path, isFolder: false, isEssential: false });
    const tree: TreeNode[] = [
      { id: "f", name: "f", path: `${dir}/f`, isFolder: true, isEssential: false, children: [file(`${dir}/f/deep.md`), file(`${dir}/f/x.png`)] },
      file(`${dir}/top.md`),
    ];
    expect(treeDocuments(tree).sort()).toEqual([`${dir}/f/deep.md`, `${dir}/top.md`]);
  });
});

function parse(html: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = html;
  return box;
}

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
