export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function selectionRect(px: number, py: number, x: number, y: number): Rect {
  return { x: Math.min(px, x), y: Math.min(py, y), w: Math.abs(x - px), h: Math.abs(y - py) };
}

/** Area to export, or null when it is too small to upload. */
export function exportArea(selection: Rect | null, width: number, height: number): Rect | null {
  const area = selection ?? { x: 0, y: 0, w: width, h: height };
  return area.w < 2 || area.h < 2 ? null : area;
}

export interface MosaicCell {
  /** where the colour is read on the capture */
  x: number;
  y: number;
  /** the square filled on the drawing surface */
  left: number;
  top: number;
  block: number;
}

/** Cells of one mosaic stamp centred on (cx, cy); the grid is anchored at the pointer. */
export function mosaicCells(cx: number, cy: number, size: number, width: number, height: number): MosaicCell[] {
  const r = size / 2;
  const block = Math.max(Math.floor(size / 5), 2);
  const cells: MosaicCell[] = [];
  for (let x = cx - r; x < cx + r; x += block) {
    for (let y = cy - r; y < cy + r; y += block) {
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      if (Math.hypot(x - cx, y - cy) > r) continue;
      cells.push({ x, y, left: Math.floor(x), top: Math.floor(y), block });
    }
  }
  return cells;
}

/** Vertical offsets of the lines of a text stamp drawn at `size` px. */
export function stampLineOffsets(text: string, size: number): { line: string; dy: number }[] {
  return text.split('\n').map((line, j) => ({ line, dy: j * size * 1.2 }));
}

/** Scale at which a capture is shown so that all of it fits the view; never enlarged. */
export function fitScale(width: number, height: number, viewWidth: number, viewHeight: number): number {
  if (width <= 0 || height <= 0 || viewWidth <= 0 || viewHeight <= 0) return 1;
  return Math.min(1, viewWidth / width, viewHeight / height);
}

/**
 * A pointer position on the view as a pixel position of the capture, whole
 * pixels within the capture; the view's last pixel row and column reach the
 * capture's far edge, so that a drag to the corner selects all of it.
 */
export function toCapture(
  clientX: number,
  clientY: number,
  scale: number,
  width: number,
  height: number,
): { x: number; y: number } {
  const one = (v: number, size: number) => {
    if (v >= size * scale - 1) return size;
    return Math.min(Math.max(Math.round(v / scale), 0), size);
  };
  return { x: one(clientX, width), y: one(clientY, height) };
}
