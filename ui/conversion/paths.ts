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

/** The name without its last extension: a point and the non-point characters after it. */
export function baseName(name: string): string {
  return name.replace(/\.[^.]*$/, "");
}
