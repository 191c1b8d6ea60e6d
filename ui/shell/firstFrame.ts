// The start page paints the main window's toolbar before the script has run
// (the element "first-frame" of index.html, a picture of the toolbar in
// English with nothing in the list). It goes when the window itself is drawn,
// or at once when the window opens in another language, whose words it lacks.

const firstFrameId = "first-frame";

export function removeFirstFrame(doc: Document = document): void {
  doc.getElementById(firstFrameId)?.remove();
}

/** Removes the picture now unless the window opens in English. */
export function keepFirstFrameFor(language: string, doc: Document = document): void {
  if (language !== "en") removeFirstFrame(doc);
}
