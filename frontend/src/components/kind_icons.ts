// Colour 24 × 24 pictures of the row and bucket symbols, carried by the page so
// that they look the same on machines without a colour emoji font.
export interface Shape {
  d: string;
  fill?: string;
  stroke?: string;
  width?: number;
}

const circle = (cx: number, cy: number, r: number) =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;
const line = '#8a96a3';

// A gear of `teeth` square-ish teeth between two radii.
function gear(cx: number, cy: number, outer: number, inner: number, teeth: number): string {
  const step = (2 * Math.PI) / (teeth * 4);
  const points: string[] = [];
  for (let i = 0; i < teeth * 4; i++) {
    const r = i % 4 < 2 ? outer : inner;
    const a = (i - 0.5) * step;
    points.push(`${(cx + r * Math.cos(a)).toFixed(2)} ${(cy + r * Math.sin(a)).toFixed(2)}`);
  }
  return 'M' + points.join('L') + 'z';
}

export const KIND_ICONS = {
  folder: [
    { d: 'M2 6.5A1.5 1.5 0 0 1 3.5 5H9l2 2h9.5A1.5 1.5 0 0 1 22 8.5v10a1.5 1.5 0 0 1-1.5 1.5h-17A1.5 1.5 0 0 1 2 18.5z', fill: '#f0a51c' },
    { d: 'M2 10h20v8.5a1.5 1.5 0 0 1-1.5 1.5h-17A1.5 1.5 0 0 1 2 18.5z', fill: '#ffca4b' },
  ],
  page: [
    { d: 'M5 2.5h10l4.5 4.5v14.5H5z', fill: '#ffffff', stroke: line, width: 1.2 },
    { d: 'M15 2.5V7h4.5', fill: '#e3e8ee', stroke: line, width: 1.2 },
    { d: 'M8 11h8.5M8 14h8.5M8 17h5.5', stroke: line, width: 1.2 },
  ],
  picture: [
    { d: 'M2 4h20v16H2z', fill: '#a0662c' },
    { d: 'M4 6h16v12H4z', fill: '#8fd3f4' },
    { d: 'M4 18l5-6 4 4 3-3 4 5z', fill: '#43a047' },
    { d: circle(15.5, 9, 1.7), fill: '#ffd54f' },
  ],
  package: [
    { d: 'M3 7l9-4 9 4v11l-9 4-9-4z', fill: '#d29b5b' },
    { d: 'M3 7l9 4 9-4-9-4z', fill: '#e8b97a' },
    { d: 'M12 11v11', stroke: '#a8733c', width: 1.2 },
    { d: 'M7.5 5l9 4', stroke: '#f7e3bd', width: 2 },
  ],
  gear: [
    { d: gear(12, 12, 10.5, 7.5, 8), fill: '#7d8a97' },
    { d: circle(12, 12, 7.6), fill: '#9aa5b1' },
    { d: circle(12, 12, 3), fill: '#ffffff' },
  ],
  lock: [
    { d: 'M8 11V8a4 4 0 0 1 8 0v3', stroke: '#8a94a0', width: 2.2 },
    { d: 'M6.5 11h11a1.5 1.5 0 0 1 1.5 1.5v7a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 5 19.5v-7A1.5 1.5 0 0 1 6.5 11z', fill: '#f2b01e' },
    { d: circle(12, 15.3, 1.4), fill: '#7a4f00' },
    { d: 'M12 16v2.6', stroke: '#7a4f00', width: 1.4 },
  ],
  globe: [
    { d: circle(12, 12, 9.5), fill: '#3d8be0' },
    { d: 'M12 2.5c-3 2.6-4.2 6-4.2 9.5s1.2 6.9 4.2 9.5c3-2.6 4.2-6 4.2-9.5S15 5.1 12 2.5z', stroke: '#dcecff', width: 1.1 },
    { d: 'M2.5 12h19M4 7.5h16M4 16.5h16', stroke: '#dcecff', width: 1.1 },
  ],
} satisfies Record<string, Shape[]>;

export type KindIconName = keyof typeof KIND_ICONS;
