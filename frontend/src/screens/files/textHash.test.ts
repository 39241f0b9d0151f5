import { describe, expect, it } from "vitest";
import { contentHash } from "./api";
import { textHash, utf8InSlices } from "./textHash";

describe("a text's hash made in slices", () => {
  // Slices of 2 and 3 units meet every pair boundary; the texts hold pairs, lone surrogates and
  // characters of every UTF-8 length.
  const texts = [
    "",
    "plain ASCII notes\n",
    "é ü — € 漢字",
    "a😀b😀😀c",
    "😀😀😀😀",
    "lone \ud800 high and \udc00 low, \ud83d at the end \ud83d",
    "x".repeat(30) + "😀" + "é".repeat(29),
  ];
  it.each(texts.flatMap((text) => [1, 2, 3, 7].map((units) => [text, units] as const)))(
    "is the hash of the whole text's bytes: %j in slices of %i",
    async (text, units) => {
      expect(await utf8InSlices(text, units)).toEqual(new TextEncoder().encode(text));
      expect(await textHash(text, units)).toBe(await contentHash(text));
    },
  );
});
