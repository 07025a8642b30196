// Input: keys, clicks and taps on the stage go to the show as presses; F11, Alt+Enter and the
// fullscreen button toggle full screen; the browser's own shortcuts stay the browser's.

// While the show plays, the fullscreen button fades out this long after the pointer last moved,
// so it does not sit over the picture.
const buttonIdleMs = 3000;

const modifierKeys = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super',
                              'Hyper', 'Fn', 'FnLock', 'CapsLock', 'NumLock', 'ScrollLock']);

// What a key going down means here.
function keyAction(event) {
  if (event.ctrlKey || event.metaKey) return 'browser';
  if (event.key === 'F11' || (event.altKey && event.key === 'Enter')) return 'fullscreen';
  if (event.repeat || modifierKeys.has(event.key)) return 'none';
  return 'key';
}

function fullscreenElement() {
  return document.fullscreenElement || document.webkitFullscreenElement || null;
}

function toggleFullscreen() {
  const leaving = fullscreenElement() !== null;
  const target = leaving ? document : document.documentElement;
  const change = leaving ? target.exitFullscreen || target.webkitExitFullscreen
                         : target.requestFullscreen || target.webkitRequestFullscreen;
  if (!change) return;
  // Either way the browser may refuse (mid-change, no gesture): the page goes on as it is.
  const result = change.call(target);
  if (result && result.catch) result.catch(() => {});
}

// The events in which a browser lets a page start its sound: a key, a click, and the end of a
// touch (its start does not count).
const gestureEvents = ['keydown', 'pointerdown', 'pointerup', 'touchend'];

// Listens on stage for presses (onPress(event)), on the "play again" button (onAgain(event)), and
// anywhere on the page for the gestures that let it sound (onGesture(), before any press they
// make). Returns the fullscreen button's control: wake(fading) shows it, and fades it out after a
// while of no pointer movement when fading is true.
export function listen({ stage, again, fullscreenButton, onPress, onAgain, onGesture }) {
  for (const type of gestureEvents) {
    window.addEventListener(type, () => onGesture(), { capture: true, passive: true });
  }
  window.addEventListener('keydown', (event) => {
    const action = keyAction(event);
    if (action === 'fullscreen') {
      event.preventDefault();
      toggleFullscreen();
    } else if (action === 'key' && event.target !== again) {
      onPress(event);
    }
  });
  stage.addEventListener('pointerdown', (event) => {
    if (event.button === 0) onPress(event);
  });
  for (const button of [fullscreenButton, again]) {
    button.addEventListener('pointerdown', (event) => event.stopPropagation());
  }
  fullscreenButton.addEventListener('click', toggleFullscreen);
  again.addEventListener('click', onAgain);
  if (document.fullscreenEnabled || document.webkitFullscreenEnabled) {
    fullscreenButton.hidden = false;
  }

  let fading = false;
  let idleTimer = 0;
  const wake = (fade = fading) => {
    fading = fade;
    fullscreenButton.classList.remove('idle');
    clearTimeout(idleTimer);
    if (fading) idleTimer = setTimeout(() => fullscreenButton.classList.add('idle'), buttonIdleMs);
  };
  stage.addEventListener('pointermove', () => wake());
  stage.addEventListener('pointerdown', () => wake());
  return { wake };
}
