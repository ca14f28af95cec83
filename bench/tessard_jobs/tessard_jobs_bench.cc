// The decryption job's own work on a 256-byte payload, in microseconds of processor time:
// base64 decoding of the key and the payload, a cipher made for the job, and the decryption,
// against the baseline of one EVP_DecryptUpdate of the same bytes with a context made once.
// The two parts are measured apart as well (decode only; cipher set-up and decryption only).
// Per figure, vs_baseline: its time over the baseline's (run the baseline first, as the
// default order does); the target of the whole is at most 3.
//
//   build/bench/tessard_jobs_bench --benchmark_filter='Decrypt'

#include <openssl/evp.h>
#include <time.h>

#include <string>

#include <benchmark/benchmark.h>

#include "base/base64.h"
#include "tessard/crypt/aes_cipher.h"

namespace {

const std::string kKey = "0123456789abcdef";
const std::string kCounter(16, '\x5a');
const std::string kPlain(256, 'p');

double threadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The payload as the device sends it, and the key as the platform answers it.
const std::string& payloadText() {
  static const std::string text = [] {
    auto cipher = tessard::crypt::NewAESCipher(kKey);
    return base::Base64Encode(kCounter + cipher->Decrypt(kCounter + kPlain).value());
  }();
  return text;
}
const std::string kKeyText = base::Base64Encode(kKey);

double baselineMicros = 0;

// Runs `step` per iteration and reports processor microseconds per call.
template <class Step>
double measure(benchmark::State& state, Step step, bool isBaseline = false) {
  const double start = threadCpuMicros();
  for (auto _ : state) step();
  const double us = (threadCpuMicros() - start) / static_cast<double>(state.iterations());
  state.counters["cpu_us"] = us;
  if (!isBaseline && baselineMicros > 0) state.counters["vs_baseline"] = us / baselineMicros;
  return us;
}

void BM_DecryptBaseline(benchmark::State& state) {
  const std::string data = base::Base64Decode(payloadText()).value();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr,
                     reinterpret_cast<const unsigned char*>(kKey.data()),
                     reinterpret_cast<const unsigned char*>(data.data()));
  std::string out(data.size() - 16, '\0');
  baselineMicros = measure(state, [&] {
    int n = 0;
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.data() + 16),
                      static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }, true);
  EVP_CIPHER_CTX_free(ctx);
}

void BM_Decrypt(benchmark::State& state) {
  measure(state, [&] {
    auto key = base::Base64Decode(kKeyText);
    auto data = base::Base64Decode(payloadText());
    auto cipher = tessard::crypt::NewAESCipher(*key);
    auto plain = cipher->Decrypt(*data);
    if (!plain || *plain != kPlain) state.SkipWithError("wrong plaintext");
  });
}

void BM_DecryptBase64Part(benchmark::State& state) {
  measure(state, [&] {
    auto key = base::Base64Decode(kKeyText);
    auto data = base::Base64Decode(payloadText());
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(data);
  });
}

void BM_DecryptCipherPart(benchmark::State& state) {
  const std::string data = base::Base64Decode(payloadText()).value();
  measure(state, [&] {
    auto cipher = tessard::crypt::NewAESCipher(kKey);
    auto plain = cipher->Decrypt(data);
    benchmark::DoNotOptimize(plain);
  });
}

BENCHMARK(BM_DecryptBaseline);
BENCHMARK(BM_Decrypt);
BENCHMARK(BM_DecryptBase64Part);
BENCHMARK(BM_DecryptCipherPart);

}  // namespace

BENCHMARK_MAIN();
