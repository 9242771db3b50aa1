// Draws the page's PNG icons from page/icon.svg with Debian's chromium (as the
// browser tests drive it) and writes them as small palette PNGs into page/.
// Run it after a change to icon.svg: node dorv_web/browser_test/draw-icons.mjs
// The browser tests check that the PNGs still show the SVG.
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync, inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const PAGE_DIR = new URL('../page/', import.meta.url);
const ICONS = [['icon-192.png', 192], ['icon-512.png', 512], ['apple-touch-icon.png', 180]];
const LEVELS = 8; // shades from the background colour to the drawing's: smooth edges at a phone's pixel sizes

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// The RGB pixels of an 8-bit RGB or RGBA PNG without interlacing, as
// chromium's screenshots are.
function decodePng(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const channels = { 2: 3, 6: 4 }[png[25]];
  if (png[24] !== 8 || !channels || png[28] !== 0) throw new Error('not an 8-bit RGB(A) PNG');
  const parts = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') parts.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 0xff;
    }
    for (let x = 0; x < width; ++x) line.copy(pixels, (y * width + x) * 3, x * channels, x * channels + 3);
    previous = line;
  }
  return { width, height, pixels };
}

// An indexed PNG of the image: every pixel becomes the nearest of LEVELS
// shades between the background (the first pixel) and the drawing (the pixel
// farthest from it in colour).
function palettePng({ width, height, pixels }) {
  const background = [...pixels.subarray(0, 3)];
  let ink = background;
  let farthest = -1;
  for (let i = 0; i < pixels.length; i += 3) {
    const d = background.reduce((sum, v, k) => sum + (pixels[i + k] - v) ** 2, 0);
    if (d > farthest) { farthest = d; ink = [...pixels.subarray(i, i + 3)]; }
  }
  const palette = Buffer.alloc(LEVELS * 3);
  for (let level = 0; level < LEVELS; ++level)
    for (let k = 0; k < 3; ++k)
      palette[level * 3 + k] = Math.round(background[k] + (ink[k] - background[k]) * level / (LEVELS - 1));
  const span = background.reduce((sum, v, k) => sum + (ink[k] - v) ** 2, 0) || 1;
  const raw = Buffer.alloc(height * (width + 1));
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 3;
      const along = background.reduce((sum, v, k) => sum + (pixels[i + k] - v) * (ink[k] - v), 0) / span;
      raw[y * (width + 1) + 1 + x] = Math.max(0, Math.min(LEVELS - 1, Math.round(along * (LEVELS - 1))));
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per index
  header[9] = 3; // indexed colour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('PLTE', palette),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const svg = readFileSync(new URL('icon.svg', PAGE_DIR), 'utf8');
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  for (const [file, size] of ICONS) {
    const page = await browser.newPage({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
    const source = `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
    await page.setContent(`<body style="margin:0"><img src="${source}" width="${size}" height="${size}">`);
    await page.locator('img').evaluate((img) => img.decode());
    const png = palettePng(decodePng(await page.screenshot({ clip: { x: 0, y: 0, width: size, height: size } })));
    writeFileSync(new URL(file, PAGE_DIR), png);
    console.log(`${file}: ${size}x${size}, ${png.length} bytes`);
    await page.close();
  }
} finally {
  await browser.close();
}
