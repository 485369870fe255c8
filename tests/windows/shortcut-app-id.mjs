// Prints the AppUserModelID a Windows shortcut (.lnk) carries, read the way the shell reads it:
// the link's header, target, link info and strings are stepped over, then its extra data blocks
// up to the terminal block; in each property store block (0xA0000009) the serialized storage of
// the property set {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3} holds it as property 5, VT_LPWSTR.
// Ends with status 1 when the file is not laid out so (a block or value whose size runs past
// its end, no terminal block) or carries no id.
// Usage: node shortcut-app-id.mjs <shortcut.lnk>
import { readFileSync } from "node:fs";

const APP_ID_SET = "55284c9f799f394ba8d0e1d42de1d5f3";  // the property set's GUID, as stored
const PROPERTY_STORE = 0xa0000009;
const VT_LPWSTR = 31;

function fail(why) {
  console.error(`shortcut-app-id: ${why}`);
  process.exit(1);
}

function appId(link) {
  const u16 = (at) => link.readUInt16LE(at);
  const u32 = (at) => link.readUInt32LE(at);
  if (link.length < 0x4c || u32(0) !== 0x4c) fail("not a shortcut");
  const flags = u32(0x14);
  let at = 0x4c;
  if (flags & 0x1) at += 2 + u16(at);  // the target's item id list
  if (flags & 0x2) at += u32(at);  // link info
  const unicode = (flags & 0x80) !== 0;
  for (const has of [0x4, 0x8, 0x10, 0x20, 0x40]) {  // name, path, folder, arguments, icon
    if (flags & has) at += 2 + u16(at) * (unicode ? 2 : 1);
  }
  let found = null;
  for (;;) {
    if (at + 4 > link.length) fail("no terminal block");
    const size = u32(at);
    if (size < 4) return at + 4 === link.length ? found : fail("bytes after the terminal block");
    if (size < 8 || at + size > link.length) fail(`a block of ${size} bytes runs past the end`);
    if (u32(at + 4) === PROPERTY_STORE) found = storeAppId(link, at + 8, at + size) ?? found;
    at += size;
  }
}

// The id in the serialized storages between `at` and `end`, if any.
function storeAppId(link, at, end) {
  let found = null;
  for (;;) {
    if (at + 4 > end) fail("a property store without its end");
    const size = link.readUInt32LE(at);
    if (size === 0) return found;
    if (size < 24 || at + size > end || link.readUInt32LE(at + 4) !== 0x53505331) {
      fail("a property storage that is not one");
    }
    const set = link.subarray(at + 8, at + 24).toString("hex");
    for (let value = at + 24; ; ) {
      if (value + 4 > at + size) fail("property values without their end");
      const valueSize = link.readUInt32LE(value);
      if (valueSize === 0) break;
      if (valueSize < 13 || value + valueSize > at + size) fail("a property value runs past its storage");
      const id = link.readUInt32LE(value + 4);
      const type = link.readUInt16LE(value + 9);
      if (set === APP_ID_SET && id === 5 && type === VT_LPWSTR) {
        const chars = link.readUInt32LE(value + 13);
        if (17 + chars * 2 > valueSize) fail("the id runs past its value");
        found = link.subarray(value + 17, value + 17 + chars * 2).toString("utf16le").replace(/\0+$/, "");
      }
      value += valueSize;
    }
    at += size;
  }
}

const id = appId(readFileSync(process.argv[2]));
if (id === null) fail("no AppUserModelID");
console.log(id);
