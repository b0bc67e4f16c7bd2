// 24 × 24 stroke glyphs of the toolbar and panel buttons.
const circle = (cx: number, cy: number, r: number) =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;
const folder = 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z';
const bin = ['M3 6h18', 'M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2', 'M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6', 'M10 11v6', 'M14 11v6'];

export const ICONS = {
  sheets: [
    'M11 9h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-8a2 2 0 0 1-2-2v-8a2 2 0 0 1 2-2z',
    'M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1',
  ],
  cross: ['M18 6L6 18', 'M6 6l12 12'],
  info: [circle(12, 12, 10), 'M12 16v-5', 'M12 8h.01'],
  downToBar: ['M12 3v12', 'M7 10l5 5 5-5', 'M5 21h14'],
  upFromBar: ['M12 15V3', 'M7 8l5-5 5 5', 'M5 21h14'],
  share: [circle(18, 5, 3), circle(6, 12, 3), circle(18, 19, 3), 'M8.6 13.5l6.8 4', 'M15.4 6.5l-6.8 4'],
  folderArrow: [folder, 'M8 13h7', 'M12.5 10.5l2.5 2.5-2.5 2.5'],
  folderPlus: [folder, 'M12 10v6', 'M9 13h6'],
  folderUp: [folder, 'M12 16v-6', 'M9 13l3-3 3 3'],
  // Pasting a pending move or copy: an arrow down into the folder, and into a sheet on a sheet.
  moveHere: [folder, 'M12 9v7', 'M9 13l3 3 3-3'],
  copyHere: [
    'M10 8h9a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2V10a2 2 0 0 1 2-2z',
    'M5 16H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1',
    'M14.5 11v7',
    'M12 15.5l2.5 2.5 2.5-2.5',
  ],
  pencil: ['M12 20h9', 'M16.5 3.5a2.12 2.12 0 0 1 3 3L7 19l-4 1 1-4z'],
  picture: [
    'M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z',
    circle(8.5, 8.5, 1.5),
    'M21 15l-5-5L5 21',
  ],
  bin,
  binLines: ['M2 7h6', 'M2 12h6', 'M2 17h6', 'M11 7h11', 'M12.5 7l1 14h6l1-14', 'M14.5 7V4h4v3'],
  // two arrows chasing each other round: a folder kept the same on both sides
  sync: ['M21 12a9 9 0 0 1-15.5 6.2', 'M3 12a9 9 0 0 1 15.5-6.2', 'M18.5 2v4h-4', 'M5.5 22v-4h4'],
  layers: ['M12 3l9 5-9 5-9-5z', 'M3 13l9 5 9-5', 'M3 17.5l9 5 9-5'],
  pause: ['M8 5v14', 'M16 5v14'],
  chevronRight: ['M9 6l6 6-6 6'],
  chevronDown: ['M6 9l6 6 6-6'],
  play: ['M7 4l13 8-13 8z'],
  refresh: ['M21 12a9 9 0 1 1-2.64-6.36', 'M21 3v6h-6'],
  floppy: ['M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z', 'M7 3v5h8V3', 'M7 21v-7h10v7'],
  dots: [circle(5, 12, 1), circle(12, 12, 1), circle(19, 12, 1)],
  signOut: ['M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4', 'M16 17l5-5-5-5', 'M21 12H9'],
} as const;

export type IconName = keyof typeof ICONS;
