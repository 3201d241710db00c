/*
 * Brackets a stretch of GL commands with two GPU timestamps and folds their difference into a
 * running average. begin() and end() share pending_: end() sets it, and a later begin() clears it
 * once the second result is ready, which frees both queries for reuse.
 */
#include "engine/gpu_timer.hpp"

#include <epoxy/gl.h>

namespace engine {

float smooth_gpu_ms(std::optional<float> old, float measured) {
  return old ? 0.9f * *old + 0.1f * measured : measured;
}

float gpu_interval_ms(unsigned long long t0, unsigned long long t1) {
  // Both values are unsigned, so a plain subtraction with t1 below t0 would wrap to a huge time.
  // 2500000 ticks come out as 2.5 ms.
  const unsigned long long ticks = t1 < t0 ? 0 : t1 - t0;
  return static_cast<float>(static_cast<double>(ticks) / 1e6);
}

std::unique_ptr<GpuTimer> GpuTimer::create() {
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  if (glGetError() != GL_NO_ERROR || bits <= 0) return nullptr;
  std::unique_ptr<GpuTimer> timer(new GpuTimer());
  glGenQueries(2, timer->queries_.data());
  return timer;
}

GpuTimer::~GpuTimer() { glDeleteQueries(2, queries_.data()); }

bool GpuTimer::begin() {
  if (pending_) {
    // The second timestamp lands last: when it is available, both are.
    GLint available = GL_FALSE;
    glGetQueryObjectiv(queries_[1], GL_QUERY_RESULT_AVAILABLE, &available);
    if (available == GL_FALSE) return false;
    GLuint64 t0 = 0, t1 = 0;
    glGetQueryObjectui64v(queries_[0], GL_QUERY_RESULT, &t0);
    glGetQueryObjectui64v(queries_[1], GL_QUERY_RESULT, &t1);
    ms_ = smooth_gpu_ms(ms_, gpu_interval_ms(t0, t1));
    pending_ = false;
  }
  glQueryCounter(queries_[0], GL_TIMESTAMP);
  return true;
}

void GpuTimer::end() {
  glQueryCounter(queries_[1], GL_TIMESTAMP);
  pending_ = true;
}

}  // namespace engine
