// The show sequence and the three stages of the scene.
#pragma once

namespace lilypads {

// The program's main routine: sets the screen up, draws the scene, runs the performance, pauses
// three seconds (less if a key is pressed) and ends the program. Never returns.
[[noreturn]] void run_show();

// The whole scene at full speed: the screen set up and cleared, then backdrop, singer, cabinets.
void draw_scene();

// The song from its first beat to its final tone, paced by the tone queue: seven song phases,
// the pupil reset after phase 4, the eye fill after phase 6, then the final tone. Returns as soon
// as the final tone is queued.
void run_performance();

// The light-grey ground slab, 200 sky points and 4,200 ground specks; takes the random source's
// first 8,800 values. Called once, on a cleared screen.
void draw_night_backdrop();

// The singer in the middle: body, two light-red eyes ringed in light blue, mouth, two legs.
// Called once, after the backdrop.
void draw_singer();

// The brown speaker cabinets to either side, left first. Called once, after the singer.
void draw_speaker_cabinets();

}  // namespace lilypads
