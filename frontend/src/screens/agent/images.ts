// Images attached to a prompt travel as data: URLs.
import { nativeFs } from "../../bridge";

const imageTypes: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  svg: "image/svg+xml",
};

/** Larger images are refused rather than sent as a huge message. */
export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

export function imageMime(path: string): string | null {
  const dot = path.lastIndexOf(".");
  if (dot < 0 || dot < path.lastIndexOf("/")) return null;
  return imageTypes[path.slice(dot + 1).toLowerCase()] ?? null;
}

export function bytesToDataUrl(bytes: Uint8Array, mime: string): string {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return `data:${mime};base64,${btoa(binary)}`;
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** Reads a local image file into a data: URL. */
export async function readImageFile(path: string): Promise<string> {
  const mime = imageMime(path);
  if (!mime) throw new Error(`${fileName(path)} is not an image; only images can be attached.`);
  const bytes = await nativeFs().readFile(path);
  if (bytes.length > MAX_IMAGE_BYTES) throw new Error(`${fileName(path)} is larger than 10 MB.`);
  return bytesToDataUrl(bytes, mime);
}

/** Reads a pasted image into a data: URL. */
export function blobToDataUrl(blob: Blob): Promise<string> {
  if (blob.size > MAX_IMAGE_BYTES) return Promise.reject(new Error("The pasted image is larger than 10 MB."));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("The pasted image could not be read."));
    reader.readAsDataURL(blob);
  });
}
