// Releases the development backend offers to the updater: a package file signed on the spot
// with the tests' key pair (host/tests/fixtures/update), served under /releases/, with
// switches that spoil the signature or the transfer the way a broken mirror or an attacker
// would. Never used by a deployment: the key is a test key.
import { readFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readSecret, signPackage } from '../release/sign.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const TEST_KEY_FILE = join(ROOT, 'host', 'tests', 'fixtures', 'update', 'test-key.json');

export const PLATFORM_KEY = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : process.arch}`;

/**
 * Builds the release from an admin body. With `file`, the backend serves that package and
 * signs it; `keyId` claims another key, `forgeComment` ships a comment other than the signed
 * one, `flipByte` serves the byte at that offset inverted, `truncateAt` closes the transfer
 * after that many bytes (the full length still announced), `noLength` sends no length,
 * `chunkBytes`/`chunkDelayMs` pace the transfer, `status` makes the package URL fail.
 * Without `file`, `platforms` is taken as given.
 */
export function makeRelease(body, origin) {
  if (typeof body.version !== 'string') return null;
  const release = { version: body.version, notes: body.notes ?? '', pub_date: body.pub_date ?? new Date().toISOString() };
  if (typeof body.file !== 'string') return { ...release, platforms: body.platforms ?? {} };
  const bytes = readFileSync(body.file);
  const name = basename(body.file);
  const signature = signPackage(readSecret(TEST_KEY_FILE), bytes, name, {
    keyId: body.keyId,
    forgeComment: body.forgeComment,
  });
  const served = Buffer.from(bytes);
  if (Number.isInteger(body.flipByte)) served[body.flipByte % served.length] ^= 0xff;
  release.platforms = { [body.platform ?? PLATFORM_KEY]: { url: `${origin}/releases/${encodeURIComponent(name)}`, signature } };
  release.package = {
    name,
    bytes: served,
    truncateAt: Number.isInteger(body.truncateAt) ? body.truncateAt : undefined,
    noLength: body.noLength === true,
    chunkBytes: Number.isInteger(body.chunkBytes) && body.chunkBytes > 0 ? body.chunkBytes : 64 * 1024,
    chunkDelayMs: Number.isInteger(body.chunkDelayMs) ? body.chunkDelayMs : 0,
    status: Number.isInteger(body.status) ? body.status : 200,
  };
  return release;
}

/** The manifest an update endpoint answers: the release without the served package. */
export function manifestOf(release) {
  const { package: _package, ...manifest } = release;
  return manifest;
}

/** Streams the package of GET /releases/<name>; answers false when the path is not one. */
export async function servePackage(release, path, res) {
  const pkg = release?.package;
  if (!pkg || path !== `/releases/${encodeURIComponent(pkg.name)}`) return false;
  if (pkg.status !== 200) {
    res.writeHead(pkg.status, { 'Content-Type': 'text/plain; charset=utf-8' }).end(`status ${pkg.status}`);
    return true;
  }
  const headers = { 'Content-Type': 'application/gzip' };
  if (!pkg.noLength) headers['Content-Length'] = String(pkg.bytes.length);
  res.writeHead(200, headers);
  const end = pkg.truncateAt ?? pkg.bytes.length;
  for (let at = 0; at < end; at += pkg.chunkBytes) {
    if (res.destroyed) return true;
    // Each piece is on the wire before the next, so a cut falls where it is asked to.
    await new Promise((resolve) => res.write(pkg.bytes.subarray(at, Math.min(end, at + pkg.chunkBytes)), resolve));
    if (pkg.chunkDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, pkg.chunkDelayMs));
  }
  if (pkg.truncateAt !== undefined) res.socket?.end();
  else res.end();
  return true;
}
