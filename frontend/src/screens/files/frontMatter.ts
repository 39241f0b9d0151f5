// The front matter of a Markdown document: the block between a first line "---" and the next
// line "---" (or "..."). The page shows it as plain key/value text; it never interprets YAML.

export interface FrontMatterSplit {
  /** The lines inside the block; null when the document has none. */
  lines: string[] | null;
  body: string;
}

export function splitFrontMatter(text: string): FrontMatterSplit {
  const content = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const lines = content.split(/\r?\n/);
  if (lines[0]?.trimEnd() !== "---") return { lines: null, body: text };
  for (let i = 1; i < lines.length; i++) {
    const line = lines[i]!.trimEnd();
    if (line === "---" || line === "...") {
      return { lines: lines.slice(1, i), body: lines.slice(i + 1).join("\n") };
    }
  }
  return { lines: null, body: text };
}

export interface FrontMatterEntry {
  key: string;
  value: string;
}

/**
 * Top-level keys with their value text. Lines that continue a value (indented lines, list
 * items, block text) are joined to the key above them, one per line; comments are left out.
 */
export function frontMatterEntries(lines: string[]): FrontMatterEntry[] {
  const entries: FrontMatterEntry[] = [];
  for (const line of lines) {
    if (line.trim() === "" || /^\s*#/.test(line)) continue;
    const top = /^([^\s#-][^:]*?|"[^"]*"|'[^']*'):(?:\s+(.*))?$/.exec(line);
    if (top && !/^\s/.test(line)) {
      entries.push({ key: unquote(top[1]!.trim()), value: (top[2] ?? "").trim() });
      continue;
    }
    const last = entries[entries.length - 1];
    if (last) last.value = last.value ? `${last.value}\n${line.trim()}` : line.trim();
    else entries.push({ key: "", value: line.trim() });
  }
  return entries;
}

function unquote(key: string): string {
  if (key.length >= 2 && (key[0] === '"' || key[0] === "'") && key.endsWith(key[0])) {
    return key.slice(1, -1);
  }
  return key;
}
