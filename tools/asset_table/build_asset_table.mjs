#!/usr/bin/env node
// Packs a page build folder into the asset table the editor embeds:
//
//   node build_asset_table.mjs <build folder> <output file> <protocol header>
//
// Every file becomes one entry keyed "/" + its path relative to the folder. HTML files get the
// shell's nonce placeholders (the texts are read from the protocol header, so the two sides
// cannot drift apart); every script's SHA-256 becomes a policy source; every file is stored as
// one brotli stream. Table layout, little-endian:
//
//   header (64 bytes)  "QVASSETS", u32 version (1), u32 entry count, u32 hash count,
//                      u32 index size, u64 data size, SHA-256 of the index (32 bytes)
//   index              per entry, in increasing byte order of the keys:
//                        u32 key length, key, u32 MIME length, MIME,
//                        u64 data offset, u64 stored size, u64 size, SHA-256 of the bytes (32)
//                      per script hash: u32 length, "'sha256-<base64>'"
//   data               the brotli streams
//
// The output is written to a temporary file and renamed, so a failed run leaves no table.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { basename, extname, join, relative, sep } from "node:path";
import { brotliCompressSync, constants as zlib } from "node:zlib";

const MAGIC = "QVASSETS";
const VERSION = 1;
const HEADER_SIZE = 64;

function fail(message) {
  console.error(`asset table: ${message}`);
  process.exit(1);
}

function placeholder(header, name) {
  const match = new RegExp(`${name}\\s*=\\s*"([^"]+)"`).exec(header);
  if (!match) fail(`the protocol header defines no ${name}`);
  return match[1];
}

function listFiles(root) {
  const out = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) out.push(path);
      else fail(`${path} is neither a file nor a folder`);
    }
  };
  walk(root);
  return out;
}

// Gives a start tag a nonce attribute, replacing one it may already carry.
function withNonce(tag, nonce) {
  const bare = tag.replace(/\snonce\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)/i, "");
  return bare.replace(/^<(\w+)/, `<$1 nonce="${nonce}"`);
}

const ABSOLUTE_WEB_URL = /\ssrc\s*=\s*["']?(https?:)?\/\//i;

function addNonces(html, scriptNonce, styleNonce) {
  return html
    .replace(/<style\b[^>]*>/gi, (tag) => withNonce(tag, styleNonce))
    .replace(/<script\b[^>]*>/gi, (tag) => (ABSOLUTE_WEB_URL.test(tag) ? withNonce(tag, scriptNonce) : tag));
}

const startsWith = (bytes, text, at = 0) =>
  bytes.length >= at + text.length && bytes.subarray(at, at + text.length).equals(Buffer.from(text, "latin1"));

// The type the content's signature gives; nothing when it says nothing.
function sniff(bytes) {
  if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (startsWith(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) return "image/gif";
  if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8)) return "image/webp";
  if (startsWith(bytes, "\x00\x01\x00\x00") || startsWith(bytes, "OTTO") || startsWith(bytes, "true"))
    return "application/font-sfnt";
  if (startsWith(bytes, "wOFF") || startsWith(bytes, "wOF2")) return "application/font-woff";
  if (startsWith(bytes, "\x00asm")) return "application/wasm";
  const head = bytes.subarray(0, 512).toString("latin1").replace(/^\ufeff|^\xef\xbb\xbf/, "").trimStart();
  if (/^<!doctype html|^<html/i.test(head)) return "text/html";
  return undefined;
}

const BY_EXTENSION = {
  ".html": "text/html",
  ".htm": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".json": "application/json",
  ".map": "application/json",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".ttf": "application/font-sfnt",
  ".otf": "application/font-sfnt",
  ".woff": "application/font-woff",
  ".woff2": "application/font-woff",
  ".wasm": "application/wasm",
  ".txt": "text/plain",
};

// SVG is text whose signature would mislead, so its extension decides.
function mimeOf(name, bytes) {
  const extension = extname(name).toLowerCase();
  if (extension === ".svg") return BY_EXTENSION[".svg"];
  return sniff(bytes) ?? BY_EXTENSION[extension] ?? "application/octet-stream";
}

const isScript = (name) => [".js", ".mjs"].includes(extname(name).toLowerCase());
const isHtml = (name) => [".html", ".htm"].includes(extname(name).toLowerCase());
const isText = (mime) => mime.startsWith("text/") || mime === "image/svg+xml" || mime === "application/json";

// Media that is compressed already gains nothing from the slow top quality.
const PRECOMPRESSED = new Set(["image/jpeg", "image/webp", "image/png", "image/gif", "application/font-woff"]);

function compress(bytes, mime) {
  return brotliCompressSync(bytes, {
    params: {
      [zlib.BROTLI_PARAM_QUALITY]: PRECOMPRESSED.has(mime) ? 5 : 11,
      [zlib.BROTLI_PARAM_MODE]: isText(mime) ? zlib.BROTLI_MODE_TEXT : zlib.BROTLI_MODE_GENERIC,
      [zlib.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

function u32(value) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(value);
  return b;
}

function u64(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(value));
  return b;
}

const text = (value) => {
  const bytes = Buffer.from(value, "utf8");
  return Buffer.concat([u32(bytes.length), bytes]);
};

const sha256 = (bytes) => createHash("sha256").update(bytes).digest();

function buildTable(root, protocolHeader) {
  const scriptNonce = placeholder(protocolHeader, "kScriptNoncePlaceholder");
  const styleNonce = placeholder(protocolHeader, "kStyleNoncePlaceholder");

  const files = listFiles(root).map((path) => ({ path, key: "/" + relative(root, path).split(sep).join("/") }));
  files.sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));
  if (files.length === 0) fail(`${root} holds no files`);

  const index = [];
  const data = [];
  const hashes = [];
  let offset = 0;
  for (const { path, key } of files) {
    let bytes = readFileSync(path);
    if (isHtml(path)) bytes = Buffer.from(addNonces(bytes.toString("utf8"), scriptNonce, styleNonce), "utf8");
    const mime = mimeOf(basename(path), bytes);
    const digest = sha256(bytes);
    if (isScript(path)) hashes.push(`'sha256-${digest.toString("base64")}'`);
    const stored = compress(bytes, mime);
    index.push(text(key), text(mime), u64(offset), u64(stored.length), u64(bytes.length), digest);
    data.push(stored);
    offset += stored.length;
  }
  for (const hash of hashes) index.push(text(hash));

  const indexBytes = Buffer.concat(index);
  const header = Buffer.concat([
    Buffer.from(MAGIC, "latin1"),
    u32(VERSION),
    u32(files.length),
    u32(hashes.length),
    u32(indexBytes.length),
    u64(offset),
    sha256(indexBytes),
  ]);
  if (header.length !== HEADER_SIZE) fail("internal error: header size");
  return { table: Buffer.concat([header, indexBytes, ...data]), entries: files.length, scripts: hashes.length };
}

function main(argv) {
  if (argv.length !== 3) fail("usage: build_asset_table.mjs <build folder> <output file> <protocol header>");
  const [root, output, protocolPath] = argv;
  let folder;
  try {
    folder = statSync(root);
  } catch {
    fail(`no page build at ${root}: build the page first (npm run build in ui/)`);
  }
  if (!folder.isDirectory()) fail(`${root} is not a folder`);
  const { table, entries, scripts } = buildTable(root, readFileSync(protocolPath, "utf8"));
  const temporary = `${output}.tmp-${process.pid}`;
  try {
    writeFileSync(temporary, table);
    renameSync(temporary, output);
  } catch (error) {
    rmSync(temporary, { force: true });
    fail(`cannot write ${output}: ${error.message}`);
  }
  console.log(`asset table: ${entries} entries, ${scripts} scripts, ${table.length} bytes -> ${output}`);
}

main(process.argv.slice(2));
