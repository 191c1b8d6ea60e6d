// What a person sees of the page's layout: texts that stick out of the box
// that holds them, words broken in the middle, and controls out of reach.
import { execFile } from "node:child_process";
import { waitFor } from "./webdriver.mjs";

// Page script: every text of the page that is drawn wider than a box around it
// (its own element and each ancestor up to the window, horizontally; its own
// element, vertically), every word split over two lines where the text is not
// meant to break anywhere, and select menus and placeholders cut short. Texts
// cut on purpose with an ellipsis, hidden ones and the insides of selects are
// left out. The script's argument names the part of the page to look at (a
// selector; the whole page when it is missing). Returns readable lines.
export const OVERFLOW_PROBE = `
  const root = arguments[0] ? document.querySelector(arguments[0]) : document.body;
  const problems = [];
  // glyphs may reach a little past their box without a person seeing it
  const slack = 1.5;
  const remembered = (test) => {
    const known = new Map();
    const ask = (el) => {
      if (!el || el === document.documentElement) return test.atTop;
      if (!known.has(el)) known.set(el, test.own(el) ?? ask(el.parentElement));
      return known.get(el);
    };
    return ask;
  };
  const visible = remembered({
    atTop: true,
    own: (el) => {
      const style = getComputedStyle(el);
      return style.display === "none" || style.visibility === "hidden" || el.classList.contains("sr-only") ? false : undefined;
    },
  });
  const cutOnPurpose = remembered({
    atTop: false,
    own: (el) => {
      const style = getComputedStyle(el);
      return style.textOverflow === "ellipsis" && style.overflowX !== "visible" ? true : undefined;
    },
  });
  // Between two letters (or a letter and its marks), not at a space or a sign.
  const midWord = /[\\p{L}\\p{M}\\p{N}]/u;
  const breaksAnywhere = (el) => {
    const style = getComputedStyle(el);
    return style.overflowWrap === "break-word" || style.overflowWrap === "anywhere" || style.wordBreak === "break-all";
  };
  const name = (el) => {
    const cls = typeof el.className === "string" && el.className ? "." + el.className.trim().split(/\\s+/).slice(0, 3).join(".") : "";
    return el.tagName.toLowerCase() + cls;
  };
  const inner = (el) => {
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return {
      left: box.left + parseFloat(style.borderLeftWidth),
      right: box.right - parseFloat(style.borderRightWidth),
      top: box.top + parseFloat(style.borderTopWidth),
      bottom: box.bottom - parseFloat(style.borderBottomWidth),
    };
  };
  for (const el of root.querySelectorAll("*")) {
    if (el.closest("select, option, svg, script, style")) continue;
    const nodes = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.nodeValue.trim());
    if (nodes.length === 0 || !visible(el) || cutOnPurpose(el)) continue;
    // a turned marker's box is no layout box
    const turned = getComputedStyle(el);
    if (turned.transform !== "none" || (turned.rotate && turned.rotate !== "none")) continue;
    for (const node of nodes) {
      const text = node.nodeValue.trim();
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      if (rects.length === 0) continue;
      const left = Math.min(...rects.map((r) => r.left));
      const right = Math.max(...rects.map((r) => r.right));
      const bottom = Math.max(...rects.map((r) => r.bottom));
      for (let box = el; box && box !== document.documentElement; box = box.parentElement) {
        const edges = inner(box);
        if (right > edges.right + slack || left < edges.left - slack) {
          const over = Math.round(Math.max(right - edges.right, edges.left - left));
          problems.push(JSON.stringify(text) + " sticks out of " + name(box) + " by " + over + " px");
          break;
        }
        if (box === el && getComputedStyle(el).overflowY === "visible" && bottom > edges.bottom + 1) {
          problems.push(JSON.stringify(text) + " is taller than " + name(el) + " (" + rects.length + " line boxes)");
          break;
        }
      }
      if (breaksAnywhere(el) || new Set(rects.map((r) => Math.round(r.top))).size < 2) continue;
      const words = /\\S+/g;
      for (let match; (match = words.exec(node.nodeValue)); ) {
        const word = document.createRange();
        word.setStart(node, match.index);
        word.setEnd(node, match.index + match[0].length);
        const tops = new Set([...word.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size < 2) continue;
        // find where the line changes and look at the characters on both sides
        const top = (i) => {
          const one = document.createRange();
          one.setStart(node, i);
          one.setEnd(node, i + 1);
          const rect = [...one.getClientRects()].find((r) => r.width > 0);
          return rect ? Math.round(rect.top) : null;
        };
        const start = match.index;
        for (let i = start; i + 1 < start + match[0].length; i++) {
          const a = top(i);
          const b = top(i + 1);
          if (a === null || b === null || a === b) continue;
          const before = node.nodeValue[i];
          const after = node.nodeValue[i + 1];
          if (midWord.test(before) && midWord.test(after)) {
            problems.push(JSON.stringify(match[0]) + " is broken mid-word over two lines in " + name(el));
          }
        }
      }
    }
  }
  // A select shows its chosen option, and a field its placeholder, in its own box.
  const canvas = document.createElement("canvas").getContext("2d");
  const textWidth = (el, text) => {
    const style = getComputedStyle(el);
    canvas.font = style.fontWeight + " " + style.fontSize + " " + style.fontFamily;
    return canvas.measureText(text).width;
  };
  const room = (el, arrow) => {
    const style = getComputedStyle(el);
    return el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - arrow;
  };
  for (const select of root.querySelectorAll("select")) {
    if (!visible(select) || select.selectedIndex < 0) continue;
    const text = select.options[select.selectedIndex].textContent.trim();
    const over = textWidth(select, text) - room(select, 16);
    if (over > slack) problems.push(JSON.stringify(text) + " is cut in its menu by " + Math.round(over) + " px");
  }
  for (const field of root.querySelectorAll("input[placeholder], textarea[placeholder]")) {
    if (!visible(field) || field.value !== "" || field.tagName === "TEXTAREA") continue;
    const over = textWidth(field, field.placeholder) - room(field, 0);
    if (over > slack) problems.push(JSON.stringify(field.placeholder) + " is cut in its field by " + Math.round(over) + " px");
  }
  return problems;
`;

// Page script: each button of the open dialog, once its scrolling body has
// brought it into view, lies inside the window and is what a click at its
// centre reaches.
export const DIALOG_BUTTONS_PROBE = `
  const dialog = document.querySelector('[role="dialog"]');
  if (!dialog) return null;
  const box = dialog.getBoundingClientRect();
  return {
    dialog: { top: Math.round(box.top), bottom: Math.round(box.bottom) },
    window: { width: innerWidth, height: innerHeight },
    buttons: [...dialog.querySelectorAll("button")]
      .filter((b) => b.getClientRects().length > 0)
      .map((b) => {
        b.scrollIntoView({ block: "nearest" });
        const r = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          text: b.textContent.trim(),
          inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth,
          reached: hit === b || b.contains(hit),
        };
      }),
  };
`;

function xdotool(args, env) {
  return new Promise((resolve, reject) => {
    execFile("xdotool", args, { env, timeout: 5_000 }, (error, _stdout, stderr) =>
      error ? reject(new Error(`xdotool ${args.join(" ")}: ${stderr || error.message}`)) : resolve());
  });
}

// Sizes the program's window as a person dragging its corner would; no window
// manager runs under the test display, so the size is checked from the page.
export async function resizeWindow(app, width, height) {
  const [window] = await app.windows();
  if (!window) throw new Error("the program has no visible window");
  await xdotool(["windowsize", window.id, String(width), String(height)], app.driver.env);
  return waitFor(async () => {
    const size = await app.executeSync("return [innerWidth, innerHeight]");
    return size[0] === width && size[1] === height && size;
  }, { timeoutMs: 10_000, what: `the page at ${width}x${height}` });
}
