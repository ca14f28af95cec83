// Runs the npm package faktory-worker against FAKTORY_URL, for the interop tests:
//   node interop.js session         push, INFO, a worker over critical and default that ACKs
//                                   one job and FAILs another, BEAT, END; prints a summary
//   node interop.js worker <n>      works <n> jobs pushed by someone else over critical and
//                                   default (failing type "Boom"), printing each as JSON
//   node interop.js producer <n>    pushes <n> "FromNode" jobs with custom fields and retry 3
// Exits 0 on success; any error ends it with status 1 and the error on standard error.

"use strict";
const { Client, Worker } = require("faktory-worker");

function nodeWorker(registry, until) {
  const worker = new Worker({
    concurrency: 2,
    queues: ["critical", "default"],
    registry,
    timeout: 2,
  });
  return worker.work().then(async () => {
    await until;
    await worker.stop();
  });
}

async function session() {
  const client = new Client();
  await client.push({
    jobtype: "NodeOk",
    args: ["42", 5],
    queue: "critical",
    retry: 3,
    custom: { jobId: "42", serial: "12345" },
  });
  await client.push({ jobtype: "NodeFail", args: [], queue: "default", retry: 3 });
  const info = await client.info();
  await client.close();

  let done;
  const finished = new Promise((resolve) => (done = resolve));
  let seen = 0;
  const count = () => {
    seen += 1;
    if (seen === 2) setTimeout(done, 200);  // let the FAIL and ACK go out first
  };
  await nodeWorker(
    {
      NodeOk: async () => {
        count();
      },
      NodeFail: async () => {
        count();
        throw new Error("boom from node");
      },
    },
    finished,
  );
  process.stdout.write(JSON.stringify({ queues: info.faktory.queues }) + "\n");
}

async function worker(n) {
  let done;
  const finished = new Promise((resolve) => (done = resolve));
  let seen = 0;
  const record = (ctx) => {
    process.stdout.write(
      JSON.stringify({ jobtype: ctx.job.jobtype, args: ctx.job.args, custom: ctx.job.custom,
                       retry: ctx.job.retry }) + "\n");
    seen += 1;
    if (seen === n) setTimeout(done, 200);
  };
  await nodeWorker(
    {
      Echo: (...args) => async (ctx) => record(ctx),
      Boom: (...args) => async (ctx) => {
        record(ctx);
        throw new Error("boom from node");
      },
    },
    finished,
  );
}

async function producer(n) {
  const client = new Client();
  for (let i = 0; i < n; i++) {
    await client.push({
      jobtype: "FromNode",
      args: [String(i)],
      queue: "default",
      retry: 3,
      custom: { jobId: String(i), serial: "node", deviceType: "sensor" },
    });
  }
  await client.close();
}

const [mode, arg] = process.argv.slice(2);
const run = { session, worker: () => worker(Number(arg)), producer: () => producer(Number(arg)) }[mode];
if (!run) {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}
run().then(
  () => process.exit(0),
  (e) => {
    process.stderr.write(`${e && e.stack ? e.stack : e}\n`);
    process.exit(1);
  },
);
