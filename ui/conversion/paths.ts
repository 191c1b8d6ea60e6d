// Paths as the page sees them: either separator counts, so a path typed or
// dropped in any form splits the same way.

/** Where the last "/" or "\" stands, or -1. */
export function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
}

/** The last component: the file or folder name; the path itself when it has no separator. */
export function lastComponent(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

/** The folder a path is in; the path itself when it has no separator. */
export function parentFolder(path: string): string {
  const cut = lastSeparator(path);
  return cut < 0 ? path : path.slice(0, cut);
}

/** The components of a path, split at either separator, so that "/a//b/" and "/a/b" name the same folder. */
export function pathComponents(path: string): string[] {
  return path.split(/[/\\]/).filter((part) => part !== "" && part !== ".");
}

/** The name without its last extension: a point and the non-point characters after it. */
export function baseName(name: string): string {
  return name.replace(/\.[^.]*$/, "");
}

// A file name that is not UTF-8 reaches the page with each byte that is no
// character as one of the code points U+10FE80..U+10FEFF (byte 0x80 + n as
// U+10FE80 + n), and the program turns them back into those bytes wherever a
// path or an engine argument comes back to it. So the page passes such paths
// on, splits and joins them as they are, and only shows them otherwise.
export const strayBytes = /[\u{10FE80}-\u{10FEFF}]/gu;

/** A path or name as a person reads it: each byte that is no character shows as U+FFFD. */
export function shownPath(text: string): string {
  return text.replace(strayBytes, "\uFFFD");
}
