// Release signatures in the minisign scheme, for the updater: an Ed25519 key with an 8-byte
// key id; the package is signed over its BLAKE2b-512 hash ("ED"), and the signature plus a
// trusted comment is signed again. No dependencies beyond Node's crypto.
//
//   node tools/release/sign.mjs keygen <secret.json> <public.txt>   a new key pair
//   node tools/release/sign.mjs sign <secret.json> <package>        prints the manifest's signature member
//
// The secret file is JSON {"keyId": hex, "seed": base64} and must stay with whoever signs
// releases; public.txt holds the value for `updaterPublicKey` in deploy/settings.json.
import { createHash, createPrivateKey, createPublicKey, randomBytes, sign } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const PKCS8_ED25519_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

function privateKeyOf(secret) {
  const seed = Buffer.from(secret.seed, 'base64');
  if (seed.length !== 32) throw new Error('the secret key seed must be 32 bytes');
  return createPrivateKey({ key: Buffer.concat([PKCS8_ED25519_PREFIX, seed]), format: 'der', type: 'pkcs8' });
}

function rawPublicKey(privateKey) {
  return Buffer.from(createPublicKey(privateKey).export({ format: 'jwk' }).x, 'base64url');
}

/** The key id as minisign prints it: the little-endian number in upper-case hex. */
function keyIdText(keyId) {
  return Buffer.from(keyId).reverse().toString('hex').toUpperCase();
}

/** The `updaterPublicKey` setting for a secret key: base64 of the two public-key lines. */
export function publicKeySetting(secret) {
  const keyId = Buffer.from(secret.keyId, 'hex');
  const line = Buffer.concat([Buffer.from('Ed'), keyId, rawPublicKey(privateKeyOf(secret))]).toString('base64');
  const text = `untrusted comment: minisign public key: ${keyIdText(keyId)}\n${line}\n`;
  return Buffer.from(text).toString('base64');
}

export function generateKey() {
  return { keyId: randomBytes(8).toString('hex'), seed: randomBytes(32).toString('base64') };
}

/**
 * The manifest's signature member for `bytes`: base64 of the four-line signature text.
 * `options.trustedComment` replaces the default comment; `options.keyId` claims another key
 * id; `options.forgeComment` signs one comment and ships another (both for tests).
 */
export function signPackage(secret, bytes, name, options = {}) {
  const key = privateKeyOf(secret);
  const keyId = Buffer.from(options.keyId ?? secret.keyId, 'hex');
  const hash = createHash('blake2b512').update(bytes).digest();
  const signature = sign(null, hash, key);
  const comment = options.trustedComment ?? `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\thashed`;
  const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), key);
  const shipped = options.forgeComment ?? comment;
  const text =
    'untrusted comment: signature from veyra secret key\n' +
    `${Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64')}\n` +
    `trusted comment: ${shipped}\n${global.toString('base64')}\n`;
  return Buffer.from(text).toString('base64');
}

export function readSecret(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const [command, ...args] = process.argv.slice(2);
  if (command === 'keygen' && args.length === 2) {
    const secret = generateKey();
    writeFileSync(args[0], JSON.stringify(secret, null, 2) + '\n', { mode: 0o600 });
    writeFileSync(args[1], publicKeySetting(secret) + '\n');
  } else if (command === 'sign' && args.length === 2) {
    console.log(signPackage(readSecret(args[0]), readFileSync(args[1]), basename(args[1])));
  } else if (command === 'public' && args.length === 1) {
    console.log(publicKeySetting(readSecret(args[0])));
  } else {
    console.error('usage: sign.mjs keygen <secret.json> <public.txt> | sign <secret.json> <package> | public <secret.json>');
    process.exit(2);
  }
}
