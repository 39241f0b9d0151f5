// The notebook's file tree as rows of a list: open folders show their children one level
// deeper. Rows are keyed by path so selection and open folders survive reloads.
import type { TreeNode } from "./api";

export interface TreeRow {
  node: TreeNode;
  depth: number;
  expanded: boolean;
}

export function flattenTree(nodes: readonly TreeNode[], expanded: ReadonlySet<string>, depth = 0, out: TreeRow[] = []): TreeRow[] {
  for (const node of nodes) {
    const open = node.isFolder && expanded.has(node.path);
    out.push({ node, depth, expanded: open });
    if (open && node.children) flattenTree(node.children, expanded, depth + 1, out);
  }
  return out;
}

export function findNode(nodes: readonly TreeNode[], path: string): TreeNode | null {
  for (const node of nodes) {
    if (node.path === path) return node;
    if (node.children && path.startsWith(node.path + "/")) {
      const found = findNode(node.children, path);
      if (found) return found;
    }
  }
  return null;
}

/** The folders that contain `path`, outermost first (to open them when a file is shown). */
export function ancestorFolders(nodes: readonly TreeNode[], path: string): string[] {
  const chain: string[] = [];
  let level: readonly TreeNode[] | undefined = nodes;
  while (level) {
    const parent: TreeNode | undefined = level.find((n) => n.isFolder && path.startsWith(n.path + "/"));
    if (!parent) break;
    chain.push(parent.path);
    level = parent.children;
  }
  return chain;
}
