/*
 * Turns a sound request into the player's cue with one switch on its kind, handing on only the
 * fields that cue carries, such as the flag for a ping or distance, pan and name for a heard
 * sound; other fields are dropped.
 */
#include "client/cues.hpp"

namespace sounds {

Cue cue_of(const client::Sound& s) {
  switch (s.kind) {
    case client::Sound::Press: return Cue::Press{s.name};
    case client::Sound::Refused: return Cue::Refused{};
    case client::Sound::Queued: return Cue::Queued{};
    case client::Sound::Ready: return Cue::Ready{};
    case client::Sound::Interrupted: return Cue::Interrupted{};
    case client::Sound::Chat: return Cue::Chat{};
    case client::Sound::Ping: return Cue::Ping{s.flag};
    case client::Sound::Died: return Cue::Died{};
    case client::Sound::Kill: return Cue::Kill{};
    case client::Sound::Own: return Cue::Own{s.name};
    case client::Sound::Hit: return Cue::Hit{s.flag, s.name};
    case client::Sound::Heard: return Cue::Heard{s.distance, s.pan, s.name};
  }
  return Cue::Refused{};  // not reached: every kind is listed above
}

}  // namespace sounds
