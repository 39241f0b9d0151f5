// The SHA-256 of a text's UTF-8 bytes in lower-case hex, as the save compares it with the disk,
// made without holding the page: the UTF-8 copy of a text of megabytes takes the page's thread
// hundreds of milliseconds at once, so it is made in slices with the page free between them.
// The digest itself runs off the page's thread.

/** UTF-16 units encoded in one turn of the page. */
export const sliceUnits = 1 << 18;

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The text's UTF-8 bytes, made `units` UTF-16 units at a time; a surrogate pair is never split. */
export async function utf8InSlices(text: string, units = sliceUnits): Promise<Uint8Array> {
  const encoder = new TextEncoder();
  if (text.length <= units) return encoder.encode(text);
  const bytes = new Uint8Array(text.length * 3);
  let written = 0;
  for (let start = 0; start < text.length; ) {
    let end = Math.min(start + units, text.length);
    // A high surrogate at the end takes the unit after it along: a pair is encoded whole.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end += 1;
    written += encoder.encodeInto(text.slice(start, end), bytes.subarray(written)).written;
    start = end;
    if (start < text.length) await nextTurn();
  }
  return bytes.subarray(0, written);
}

export async function textHash(text: string, units = sliceUnits): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", await utf8InSlices(text, units));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}
