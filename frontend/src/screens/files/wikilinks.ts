// Which document a "[[target]]" or "[[target|alias]]" names. The rules are those the app's
// rewrite after a rename follows, so a link shown as resolved is one a rename keeps: a target is
// the document's path below the notebook folder without its extension ("notes/plan"), or its
// name without the extension ("plan"), letters compared without regard to case. Documents are
// the Markdown files of the notebook, outside folders and files whose name begins with ".".
import type { TreeNode } from "./api";
import { isMarkdownPath, isWithin } from "./paths";

/** Finds the document a wiki link's target names; null when it names none. */
export type WikilinkResolver = (target: string) => string | null;

/** A path without the extension of its last component (".hidden" keeps its dot). */
function withoutExtension(path: string): string {
  const slash = path.lastIndexOf("/");
  const dot = path.lastIndexOf(".");
  return dot > slash + 1 ? path.slice(0, dot) : path;
}

/** Text compared without regard to letter case. */
function folded(text: string): string {
  return text.toLowerCase();
}

/**
 * The resolver over `documents` (absolute paths) of the notebook folder `notebookDir`. A path
 * target wins over a name target; among documents of one name the first in path order wins,
 * so the choice does not depend on the listing's order.
 */
export function wikilinkResolver(notebookDir: string, documents: readonly string[]): WikilinkResolver {
  const base = notebookDir.replace(/\/+$/, "");
  const byPath = new Map<string, string>();
  const byName = new Map<string, string>();
  for (const path of [...documents].sort()) {
    if (!isMarkdownPath(path) || !isWithin(path, base) || path === base) continue;
    const relative = path.slice(base.length + 1);
    if (relative.split("/").some((part) => part.startsWith("."))) continue;
    const pathTarget = folded(withoutExtension(relative));
    if (!byPath.has(pathTarget)) byPath.set(pathTarget, path);
    const name = pathTarget.slice(pathTarget.lastIndexOf("/") + 1);
    if (name && !byName.has(name)) byName.set(name, path);
  }
  return (target) => {
    const key = folded(target.trim());
    if (!key) return null;
    return byPath.get(key) ?? byName.get(key) ?? null;
  };
}

/** The Markdown documents in a notebook's file tree. */
export function treeDocuments(nodes: readonly TreeNode[]): string[] {
  const out: string[] = [];
  const stack = [...nodes];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.isFolder) stack.push(...(node.children ?? []));
    else if (isMarkdownPath(node.path)) out.push(node.path);
  }
  return out;
}
