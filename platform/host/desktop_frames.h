// The pictures the desktop host keeps waiting to be shown: the show draws ahead of the sound, and
// each picture is seen when the sound reaches the show clock at which it was drawn. Pure: no SDL.
//
// The show runs seconds ahead of the sound, so many pictures may wait at once; each is kept as
// the pixels it changes from the picture before it, a few bytes for a glance.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/screen.h"

namespace lilypads::desktop {

class FrameQueue {
 public:
  // Keeps pixels, due at due_clock (no earlier than the picture queued before it). Returns false
  // (keeping nothing) when pixels are the same as the picture queued last, or, when nothing
  // waits, as the picture taken last (all black before the first).
  bool push(std::int64_t due_clock, const Framebuffer& pixels);

  // The latest picture due at or before now_clock, with every older one applied and dropped.
  // nullptr when none is due. The pointer stays valid until the next call.
  const Framebuffer* take_due(std::int64_t now_clock);

  // When the next picture falls due; -1 when none waits.
  std::int64_t next_due_clock() const;

  bool empty() const { return entries_.empty(); }

  // The bytes the waiting pictures' changes take.
  std::size_t waiting_bytes() const;

 private:
  // One changed pixel: its index in the screen (16 bits) and its colour (8 bits) in one word.
  using PixelChange = std::uint32_t;
  struct Entry {
    std::int64_t due_clock = 0;
    std::vector<PixelChange> changes;
  };
  std::deque<Entry> entries_;
  Framebuffer last_pushed_{};  // the picture every waiting change leads to
  Framebuffer last_taken_{};   // the picture on the screen
};

}  // namespace lilypads::desktop
