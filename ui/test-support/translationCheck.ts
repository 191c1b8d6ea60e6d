// Holds the translation tables and the front end's sources against the id list:
// every table complete, with the same placeholders as the English id and no
// empty text, every literal id the code passes to the text lookup known, and
// every known id used somewhere.

export type SourceText = { path: string; text: string };

export type Report =
  | { kind: "duplicate-id"; id: string }
  | { kind: "missing"; language: string; id: string }
  | { kind: "not-in-list"; language: string; id: string }
  | { kind: "empty"; language: string; id: string }
  | { kind: "placeholders"; language: string; id: string; expected: readonly string[]; found: readonly string[] }
  | { kind: "spacing"; language: string; id: string; problem: string }
  | { kind: "unknown-id"; id: string; file: string; line: number }
  | { kind: "unlisted-indirect"; id: string }
  | { kind: "unused"; id: string };

export type CheckInput = {
  ids: readonly string[];
  // Ids that count as used although no call passes them as a literal.
  usedIndirectly: readonly string[];
  tables: Readonly<Record<string, Readonly<Record<string, unknown>>>>;
  sources: readonly SourceText[];
};

const lookupFunctions = new Set(["translate", "markForTranslation"]);

export function checkTranslations({ ids, usedIndirectly, tables, sources }: CheckInput): Report[] {
  const reports: Report[] = [];
  const known = new Set<string>();
  for (const id of ids) {
    if (known.has(id)) reports.push({ kind: "duplicate-id", id });
    known.add(id);
  }
  for (const id of usedIndirectly) if (!known.has(id)) reports.push({ kind: "unlisted-indirect", id });

  for (const [language, table] of Object.entries(tables)) {
    for (const id of known) {
      if (!Object.hasOwn(table, id)) {
        reports.push({ kind: "missing", language, id });
        continue;
      }
      const text = table[id];
      if (typeof text !== "string" || text.trim() === "") {
        reports.push({ kind: "empty", language, id });
        continue;
      }
      const expected = placeholderNames(id);
      const found = placeholderNames(text);
      if (expected.join("\n") !== found.join("\n")) reports.push({ kind: "placeholders", language, id, expected, found });
      if (language === "fr") for (const problem of frenchSpacingProblems(text)) reports.push({ kind: "spacing", language, id, problem });
    }
    for (const id of Object.keys(table)) if (!known.has(id)) reports.push({ kind: "not-in-list", language, id });
  }

  const used = new Set(usedIndirectly);
  for (const source of sources) {
    if (!isScannedSource(source.path)) continue;
    for (const use of literalIdUses(source.text)) {
      used.add(use.id);
      if (!known.has(use.id)) reports.push({ kind: "unknown-id", id: use.id, file: source.path, line: use.line });
    }
  }
  for (const id of known) if (!used.has(id)) reports.push({ kind: "unused", id });
  return reports;
}

export function describeReport(report: Report): string {
  const id = JSON.stringify(report.id);
  switch (report.kind) {
    case "duplicate-id":
      return `id listed twice: ${id}`;
    case "missing":
      return `${report.language}: no entry for ${id}`;
    case "not-in-list":
      return `${report.language}: entry for an id not in the list: ${id}`;
    case "empty":
      return `${report.language}: empty translation of ${id}`;
    case "placeholders":
      return `${report.language}: placeholders of ${id} are {${report.found.join("} {")}}, expected {${report.expected.join("} {")}}`;
    case "spacing":
      return `${report.language}: ${id}: ${report.problem}`;
    case "unknown-id":
      return `${report.file}:${report.line}: text not in the id list: ${id}`;
    case "unlisted-indirect":
      return `id marked as used indirectly but not in the list: ${id}`;
    case "unused":
      return `id used nowhere: ${id}`;
  }
}

const narrowNoBreak = "\u202f";
const noBreak = "\u00a0";

// French typography keeps a sign apart from the word before it, and a line
// must never start with that sign: a narrow no-break space before ; ! ? and %,
// a no-break space before : and inside « ». These are the only no-break
// spaces a French text holds, and no other space stands in their places.
export function frenchSpacingProblems(text: string): string[] {
  const problems: string[] = [];
  const chars = [...text];
  chars.forEach((c, i) => {
    const before = chars[i - 1];
    const after = chars[i + 1];
    if (";!?%".includes(c) && before !== undefined && before !== narrowNoBreak) {
      problems.push(`"${c}" needs U+202F before it`);
    }
    if (c === ":" && before !== undefined && before !== noBreak) problems.push(`":" needs U+00A0 before it`);
    if (c === "«" && after !== noBreak) problems.push(`"«" needs U+00A0 after it`);
    if (c === "»" && before !== noBreak) problems.push(`"»" needs U+00A0 before it`);
    if (c === narrowNoBreak && (after === undefined || !";!?%".includes(after))) problems.push("U+202F belongs only before ; ! ? %");
    if (c === noBreak && after !== ":" && after !== "»" && before !== "«") problems.push("U+00A0 belongs only before : and inside « »");
  });
  return problems;
}

// The placeholder names of a text, sorted, each as often as it occurs; the
// same pattern the text lookup fills.
export function placeholderNames(text: string): string[] {
  return Array.from(text.matchAll(/\{(\w+)\}/g), (match) => match[1]).sort();
}

// Product sources only: tests and their helpers pass made-up ids on purpose.
export function isScannedSource(path: string): boolean {
  const normal = path.replaceAll("\\", "/");
  if (!/\.tsx?$/.test(normal) || normal.endsWith(".d.ts")) return false;
  if (/\.test\.tsx?$/.test(normal)) return false;
  return !/(^|\/)test-support\//.test(normal);
}

export type IdUse = { id: string; line: number };

// The string constants a source passes as the id argument of translate or
// markForTranslation: the whole argument, or a branch of a conditional or of
// ?? / || in it. An id built at run time (concatenation, a template with
// substitutions, a variable) is not a constant and is not reported.
export function literalIdUses(text: string): IdUse[] {
  const tokens = tokenize(text);
  const uses: IdUse[] = [];
  for (let k = 0; k < tokens.length; k++) {
    const token = tokens[k];
    if (token.type !== "name" || !lookupFunctions.has(token.value)) continue;
    if (!isPunct(tokens[k + 1], "(")) continue;
    const before = tokens[k - 1];
    if (isPunct(before, ".") || isPunct(before, "?.") || (before?.type === "name" && before.value === "function")) continue;
    uses.push(...constantIds(firstArgument(tokens, k + 2)));
  }
  return uses;
}

type Token =
  | { type: "string"; value: string; line: number }
  | { type: "name"; value: string; line: number }
  | { type: "punct"; value: string; line: number }
  | { type: "template"; line: number }
  | { type: "other"; line: number };

function isPunct(token: Token | undefined, value: string): boolean {
  return token !== undefined && token.type === "punct" && token.value === value;
}

function firstArgument(tokens: readonly Token[], start: number): Token[] {
  const argument: Token[] = [];
  let level = 0;
  for (let j = start; j < tokens.length; j++) {
    const token = tokens[j];
    if (token.type === "punct") {
      if ("([{".includes(token.value)) level++;
      else if (")]}".includes(token.value)) {
        if (level === 0) break;
        level--;
      } else if (token.value === "," && level === 0) break;
    }
    argument.push(token);
  }
  return argument;
}

function constantIds(tokens: Token[]): IdUse[] {
  tokens = withoutOuterParentheses(tokens);
  if (tokens.length === 1 && tokens[0].type === "string") return [{ id: tokens[0].value, line: tokens[0].line }];
  const question = topLevelIndex(tokens, (token) => isPunct(token, "?"));
  if (question >= 0) {
    const colon = matchingColon(tokens, question);
    if (colon < 0) return [];
    return [...constantIds(tokens.slice(question + 1, colon)), ...constantIds(tokens.slice(colon + 1))];
  }
  const operands = splitTopLevel(tokens, (token) => isPunct(token, "??") || isPunct(token, "||"));
  if (operands.length > 1) return operands.flatMap(constantIds);
  return [];
}

function withoutOuterParentheses(tokens: Token[]): Token[] {
  while (tokens.length >= 2 && isPunct(tokens[0], "(") && isPunct(tokens[tokens.length - 1], ")")) {
    // Only when the first parenthesis closes at the very end: (a) + (b) stays whole.
    let level = 0;
    let closesAtEnd = true;
    for (let j = 0; j < tokens.length - 1; j++) {
      level += nesting(tokens[j]);
      if (level === 0) {
        closesAtEnd = false;
        break;
      }
    }
    if (!closesAtEnd) break;
    tokens = tokens.slice(1, -1);
  }
  return tokens;
}

function nesting(token: Token): number {
  if (token.type !== "punct") return 0;
  if ("([{".includes(token.value)) return 1;
  if (")]}".includes(token.value)) return -1;
  return 0;
}

function topLevelIndex(tokens: readonly Token[], test: (token: Token) => boolean): number {
  let level = 0;
  for (let j = 0; j < tokens.length; j++) {
    if (level === 0 && test(tokens[j])) return j;
    level += nesting(tokens[j]);
  }
  return -1;
}

function matchingColon(tokens: readonly Token[], question: number): number {
  let level = 0;
  let open = 0;
  for (let j = question + 1; j < tokens.length; j++) {
    const token = tokens[j];
    if (level === 0 && isPunct(token, "?")) open++;
    else if (level === 0 && isPunct(token, ":")) {
      if (open === 0) return j;
      open--;
    }
    level += nesting(token);
  }
  return -1;
}

function splitTopLevel(tokens: readonly Token[], test: (token: Token) => boolean): Token[][] {
  const parts: Token[][] = [[]];
  let level = 0;
  for (const token of tokens) {
    if (level === 0 && test(token)) parts.push([]);
    else parts[parts.length - 1].push(token);
    level += nesting(token);
  }
  return parts;
}

// Keywords after which a slash starts a regular expression, not a division.
const regexAfter = new Set(["return", "typeof", "case", "do", "else", "in", "of", "new", "delete", "void", "throw", "yield", "await", "instanceof"]);

// A small scanner for TypeScript and TSX: enough to find calls and their
// string constants while skipping comments, regular expressions and template
// texts. JSX text is not recognised as such; a lone apostrophe in it (which
// cannot close on its line) is taken as punctuation, so it hides nothing.
function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  // Brace depth at which each open template substitution began.
  const substitutions: number[] = [];
  let depth = 0;
  let line = 1;
  let i = 0;

  const countLines = (from: number, to: number) => {
    for (let j = from; j < to; j++) if (text[j] === "\n") line++;
  };

  // Reads template text from `from` to the closing backtick or the next "${".
  const templatePart = (from: number): { next: number; value: string; closed: boolean } => {
    let j = from;
    while (j < text.length) {
      const ch = text[j];
      if (ch === "\\") j += 2;
      else if (ch === "`") break;
      else if (ch === "$" && text[j + 1] === "{") break;
      else j++;
    }
    const end = Math.min(j, text.length);
    const value = unescape(text.slice(from, end));
    countLines(from, end);
    if (end >= text.length) return { next: text.length, value, closed: true };
    if (text[end] === "`") return { next: end + 1, value, closed: true };
    return { next: end + 2, value, closed: false };
  };

  while (i < text.length) {
    const c = text[i];
    const startLine = line;
    if (c === "\n") {
      line++;
      i++;
    } else if (c === " " || c === "\t" || c === "\r" || c === "\f" || c === "\v" || c === "\u00a0" || c === "\ufeff") {
      i++;
    } else if (c === "/" && text[i + 1] === "/") {
      const end = text.indexOf("\n", i);
      i = end < 0 ? text.length : end;
    } else if (c === "/" && text[i + 1] === "*") {
      const close = text.indexOf("*/", i + 2);
      const end = close < 0 ? text.length : close + 2;
      countLines(i, end);
      i = end;
    } else if (c === '"' || c === "'") {
      const end = quotedEnd(text, i);
      if (end < 0) {
        tokens.push({ type: "punct", value: c, line });
        i++;
      } else {
        tokens.push({ type: "string", value: unescape(text.slice(i + 1, end)), line });
        countLines(i, end);
        i = end + 1;
      }
    } else if (c === "`") {
      const part = templatePart(i + 1);
      if (part.closed) tokens.push({ type: "string", value: part.value, line: startLine });
      else {
        tokens.push({ type: "template", line: startLine });
        depth++;
        substitutions.push(depth);
      }
      i = part.next;
    } else if (c === "}" && substitutions.length > 0 && substitutions[substitutions.length - 1] === depth) {
      substitutions.pop();
      depth--;
      const part = templatePart(i + 1);
      if (!part.closed) {
        depth++;
        substitutions.push(depth);
      }
      i = part.next;
    } else if (/[A-Za-z_$\u0080-\uffff]/.test(c)) {
      let j = i + 1;
      while (j < text.length && /[\w$\u0080-\uffff]/.test(text[j])) j++;
      tokens.push({ type: "name", value: text.slice(i, j), line });
      i = j;
    } else if (/[0-9]/.test(c) || (c === "." && /[0-9]/.test(text[i + 1] ?? ""))) {
      let j = i + 1;
      while (j < text.length && /[\w.]/.test(text[j])) j++;
      tokens.push({ type: "other", line });
      i = j;
    } else if (c === "/" && slashStartsRegex(tokens[tokens.length - 1])) {
      const end = regexEnd(text, i);
      if (end < 0) {
        tokens.push({ type: "punct", value: c, line });
        i++;
      } else {
        tokens.push({ type: "other", line });
        i = end;
      }
    } else {
      const two = text.slice(i, i + 2);
      if (two === "??" || two === "||" || two === "&&" || (two === "?." && !/[0-9]/.test(text[i + 2] ?? ""))) {
        tokens.push({ type: "punct", value: two, line });
        i += 2;
      } else {
        if (c === "{") depth++;
        else if (c === "}") depth--;
        tokens.push({ type: "punct", value: c, line });
        i++;
      }
    }
  }
  return tokens;
}

// Index of the closing quote, or -1 when a line break or the end comes first.
function quotedEnd(text: string, start: number): number {
  const quote = text[start];
  for (let j = start + 1; j < text.length; j++) {
    const ch = text[j];
    if (ch === "\\") {
      if (text[j + 1] === "\r" && text[j + 2] === "\n") j++;
      j++;
    } else if (ch === quote) return j;
    else if (ch === "\n") return -1;
  }
  return -1;
}

function slashStartsRegex(previous: Token | undefined): boolean {
  if (previous === undefined) return true;
  if (previous.type === "name") return regexAfter.has(previous.value);
  if (previous.type !== "punct") return false;
  // After "<" the slash closes a JSX tag.
  return !(previous.value === ")" || previous.value === "]" || previous.value === "}" || previous.value === "<");
}

// Index just past a regular expression's flags, or -1 when it does not close on its line.
function regexEnd(text: string, start: number): number {
  let inClass = false;
  for (let j = start + 1; j < text.length; j++) {
    const ch = text[j];
    if (ch === "\n") return -1;
    if (ch === "\\") j++;
    else if (inClass) inClass = ch !== "]";
    else if (ch === "[") inClass = true;
    else if (ch === "/") {
      let k = j + 1;
      while (k < text.length && /[a-z]/i.test(text[k])) k++;
      return k;
    }
  }
  return -1;
}

const simpleEscapes: Record<string, string> = { n: "\n", t: "\t", r: "\r", b: "\b", f: "\f", v: "\v", "0": "\0" };

function unescape(raw: string): string {
  return raw.replace(/\\(u\{([0-9a-fA-F]+)\}|u([0-9a-fA-F]{4})|x([0-9a-fA-F]{2})|\r\n|[\s\S])/g, (_whole, escape: string, braced?: string, four?: string, two?: string) => {
    const hex = braced ?? four ?? two;
    if (hex !== undefined) return String.fromCodePoint(parseInt(hex, 16));
    if (escape === "\n" || escape === "\r\n" || escape === "\r" || escape === "\u2028" || escape === "\u2029") return "";
    return simpleEscapes[escape] ?? escape;
  });
}
