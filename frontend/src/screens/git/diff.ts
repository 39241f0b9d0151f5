// Unified diff text split into lines that the diff view colours.

export type DiffLineKind = "add" | "del" | "hunk" | "meta" | "context";

export interface DiffLine {
  kind: DiffLineKind;
  text: string;
}

const metaPrefixes = ["diff ", "index ", "--- ", "+++ ", "new file", "deleted file", "old mode", "new mode", "similarity", "dissimilarity", "rename ", "copy ", "Binary files", "\\ No newline"];

export function parseDiff(text: string): DiffLine[] {
  if (!text) return [];
  const raw = text.split("\n");
  if (raw[raw.length - 1] === "") raw.pop();
  // Inside a hunk, "--- x" and "+++ x" are a removed and an added line, not file headers.
  let inHunk = false;
  return raw.map((line): DiffLine => {
    const clean = line.endsWith("\r") ? line.slice(0, -1) : line;
    if (clean.startsWith("@@")) {
      inHunk = true;
      return { kind: "hunk", text: clean };
    }
    if (clean.startsWith("diff ")) inHunk = false;
    if (!inHunk || clean.startsWith("\\ No newline")) {
      if (metaPrefixes.some((p) => clean.startsWith(p))) return { kind: "meta", text: clean };
    }
    if (inHunk && clean.startsWith("+")) return { kind: "add", text: clean };
    if (inHunk && clean.startsWith("-")) return { kind: "del", text: clean };
    return { kind: inHunk ? "context" : "meta", text: clean };
  });
}
