import { describe, expect, it } from "vitest";
import { artifactsEventName, relativePath, resolvePath } from "./paths";
import { ancestorFolders, flattenTree } from "./tree";
import type { TreeNode } from "./api";
import { blobToBase64, imageMarkdown } from "./DocumentView";
import { renderMarkdown } from "./markdown";
import { assetUrl } from "../../bridge";

describe("artifactsEventName matches the watcher's event", () => {
  it.each([
    ["/work/my.proj", "_work_my_proj"],
    ["/home/u/a-b", "_home_u_a-b"],
    ["C:\\x y", "C__x_y"],
    ["/n/caf\u00e9+1", "_n_caf__1"],
    ["/n/\u{1F600}", "_n___"],
  ])("%s", (path, suffix) => {
    expect(artifactsEventName(path)).toBe(`project-artifacts-changed-${suffix}`);
  });
});

describe("paths", () => {
  it.each([
    ["/nb/docs", "a.md", "/nb/docs/a.md"],
    ["/nb/docs", "../b/./c.md", "/nb/b/c.md"],
    ["/nb/docs", "/abs/x.md", "/abs/x.md"],
    ["/nb", "../../../x", "/x"],
  ])("resolvePath(%s, %s)", (folder, target, expected) => expect(resolvePath(folder, target)).toBe(expected));

  it.each([
    ["/nb/docs", "/nb/.attachments/1-a.png", "../.attachments/1-a.png"],
    ["/nb", "/nb/.attachments/a.png", ".attachments/a.png"],
    ["/nb/a", "/nb/a", "."],
  ])("relativePath(%s, %s)", (folder, target, expected) => expect(relativePath(folder, target)).toBe(expected));
});

describe("tree rows", () => {
  const file = (path: string): TreeNode => ({ name: path.split("/").pop()!, path, isFolder: false });
  const tree: TreeNode[] = [
    {
      name: "a", path: "/nb/a", isFolder: true,
      children: [{ name: "b", path: "/nb/a/b", isFolder: true, children: [file("/nb/a/b/deep.md")] }, file("/nb/a/x.md")],
    },
    file("/nb/top.md"),
  ];

  it("shows the children of open folders only, one level deeper", () => {
    const rows = flattenTree(tree, new Set(["/nb/a"]));
    expect(rows.map((r) => [r.node.path, r.depth, r.expanded])).toEqual([
      ["/nb/a", 0, true],
      ["/nb/a/b", 1, false],
      ["/nb/a/x.md", 1, false],
      ["/nb/top.md", 0, false],
    ]);
  });

  it("finds the folders to open to show a deep file", () => {
    expect(ancestorFolders(tree, "/nb/a/b/deep.md")).toEqual(["/nb/a", "/nb/a/b"]);
    expect(ancestorFolders(tree, "/nb/top.md")).toEqual([]);
  });
});

describe("image attachments", () => {
  it("encodes every byte of a large image", async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) % 256);
    const encoded = await blobToBase64(new Blob([bytes], { type: "image/png" }));
    const decoded = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
    expect(decoded).toEqual(bytes);
  });

  it.each([
    ["/nb/docs", "/nb/.attachments/1700-shot.png", "![shot](../.attachments/1700-shot.png)"],
    ["/nb", "/nb/.attachments/1700-my pic (2).jpg", "![my pic (2)](.attachments/1700-my%20pic%20%282%29.jpg)"],
    ["/nb", "/nb/.attachments/1-50%.png", "![50%](.attachments/1-50%25.png)"],
  ])("links %s → %s", (folder, image, markdown) => {
    expect(imageMarkdown(folder, image)).toBe(markdown);
    // The renderer finds the very file again.
    const html = renderMarkdown(markdown, { baseDir: folder });
    expect(html).toContain(`src="${assetUrl(image)}"`);
  });
});
