// One GET to the core's controller from inside its namespace, with the run's secret. Prints
// the answer's JSON body, or {"error":…}.
// Usage: node controller.mjs PATH SECRET [PORT]
const [path, secret, port = '9090'] = process.argv.slice(2);
try {
  const res = await fetch(`http://127.0.0.1:${port}${path}`, { headers: { authorization: `Bearer ${secret}` }, signal: AbortSignal.timeout(5000) });
  process.stdout.write((await res.text()).trim() + '\n');
} catch (e) {
  process.stdout.write(JSON.stringify({ error: String(e.message ?? e) }) + '\n');
}
