import { describe, expect, it } from "vitest";
import type { TreeNode } from "./api";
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
    const file = (path: string): TreeNode => ({ name: path, path, isFolder: false });
    const tree: TreeNode[] = [
      { name: "f", path: `${dir}/f`, isFolder: true, children: [file(`${dir}/f/deep.md`), file(`${dir}/f/x.png`)] },
      file(`${dir}/top.md`),
    ];
    expect(treeDocuments(tree).sort()).toEqual([`${dir}/f/deep.md`, `${dir}/top.md`]);
  });
});
