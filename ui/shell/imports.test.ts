// The page's modules import one way: no module reaches itself through its
// imports, and no two folders of ui/ import each other. Read from the source
// files themselves, tests and test support left out.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const uiRoot = resolve(dirname(new URL(import.meta.url).pathname), "..");

function sourceFiles(folder: string): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(folder)) {
    const path = join(folder, entry);
    if (statSync(path).isDirectory()) {
      if (entry !== "test-support" && entry !== "node_modules") found.push(...sourceFiles(path));
    } else if (/\.tsx?$/.test(entry) && !/\.test\.tsx?$/.test(entry) && !entry.endsWith(".d.ts")) {
      found.push(path);
    }
  }
  return found;
}

// Every module named by `import … from`, `export … from`, a bare `import "…"`
// or `import("…")`, type-only imports included.
export function importedNames(text: string): string[] {
  const names: string[] = [];
  const pattern = /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[^'"`;]*?\sfrom\s*)?["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']\s*\)/g;
  for (const match of text.matchAll(pattern)) names.push(match[1] ?? match[2]);
  return names;
}

function resolveModule(from: string, name: string, known: ReadonlySet<string>): string | null {
  if (!name.startsWith(".")) return null;
  const base = resolve(dirname(from), name);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

type Graph = Map<string, Set<string>>;

function moduleGraph(): Graph {
  const files = sourceFiles(uiRoot);
  const known = new Set(files);
  const graph: Graph = new Map();
  for (const file of files) {
    const edges = new Set<string>();
    for (const name of importedNames(readFileSync(file, "utf8"))) {
      const target = resolveModule(file, name, known);
      if (target !== null) edges.add(target);
    }
    graph.set(file, edges);
  }
  return graph;
}

// The first circle found, as the nodes along it (first node repeated at the end), or null.
export function findCycle(graph: ReadonlyMap<string, ReadonlySet<string>>): string[] | null {
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  function visit(node: string): string[] | null {
    state.set(node, "open");
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") return [...path.slice(path.indexOf(next)), next];
      if (state.get(next) === undefined) {
        const found = visit(next);
        if (found) return found;
      }
    }
    path.pop();
    state.set(node, "done");
    return null;
  }
  for (const node of [...graph.keys()].sort()) {
    if (state.get(node) === undefined) {
      const found = visit(node);
      if (found) return found;
    }
  }
  return null;
}

// Folders by their first component under ui/; the entry files at ui/ itself stand above them all.
function folderGraph(modules: Graph): Graph {
  const folderOf = (file: string) => relative(uiRoot, file).split("/")[0];
  const graph: Graph = new Map();
  for (const [file, targets] of modules) {
    if (!relative(uiRoot, file).includes("/")) continue;
    const from = folderOf(file);
    const edges = graph.get(from) ?? new Set<string>();
    for (const target of targets) {
      const to = folderOf(target);
      if (to !== from && relative(uiRoot, target).includes("/")) edges.add(to);
    }
    graph.set(from, edges);
  }
  return graph;
}

describe("import circles", () => {
  it.each([
    ["import { a, type B } from \"./a\";\nexport * from './b';\nimport \"./c\";", ["./a", "./b", "./c"]],
    ["import type {\n  A,\n  B,\n} from \"../x/y\";\nconst m = import(\"./lazy\");", ["../x/y", "./lazy"]],
    ["// from \"./not-an-import\"\nconst s = \"import\";", []],
  ])("reads the modules a file imports", (text, names) => {
    expect(importedNames(text)).toEqual(names);
  });

  it.each([
    [{ a: ["b"], b: ["c"], c: ["a"] }, ["a", "b", "c", "a"]],
    [{ a: ["b", "c"], b: ["c"], c: [] }, null],
    [{ a: ["a"] }, ["a", "a"]],
  ])("finds a circle in %j", (edges, cycle) => {
    const graph = new Map(Object.entries(edges).map(([node, targets]) => [node, new Set(targets)]));
    expect(findCycle(graph)).toEqual(cycle);
  });

  it("has none between the modules of ui/", () => {
    const modules = moduleGraph();
    expect(modules.size).toBeGreaterThan(50);
    expect(findCycle(modules)?.map((file) => relative(uiRoot, file)) ?? null).toBeNull();
  });

  it("has none between the folders of ui/", () => {
    expect(findCycle(folderGraph(moduleGraph()))).toBeNull();
  });
});

describe("libraries the page may import", () => {
  // preact/compat's import alone makes every `onChange` of the page an
  // `onInput`: a number field would commit at each key instead of on Enter.
  it("leaves out preact/compat", () => {
    const importers = sourceFiles(uiRoot).filter((file) => importedNames(readFileSync(file, "utf8")).some((name) => name.startsWith("preact/compat")));
    expect(importers.map((file) => relative(uiRoot, file))).toEqual([]);
  });
});
