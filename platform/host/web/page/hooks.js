// The browser tests' hooks, loaded only when the page's address asks for them: window.lilypads
// tells what the page shows and hears, read from its own show clock. In the address, "tap"
// keeps every sample sent to the output, with its frame; "start=S" starts the show S seconds
// after program start; "test" only installs the hooks. None of them changes the pace.
const params = new URLSearchParams(location.search);

export const tapping = params.has('tap');
export const startSeconds = Math.max(0, Number(params.get('start')) || 0);

const taps = [];
// The frames the output stopped at, one for each stop.
const stops = [];
export function keepTap(message) {
  if (message.stopFrame !== undefined) stops.push(message.stopFrame);
  else taps.push(message);
}

export function install({ bridge, picture, stats, startClock, phase, clockNow }) {
  window.lilypads = {
    get phase() {
      return phase();
    },
    stats,
    taps,
    stops,
    clocks() {
      return { pauseStart: bridge.pauseStart(), pauseDeadline: bridge.pauseDeadline(),
               end: bridge.endClock(), startClock };
    },
    shown() {
      return { clock: bridge.shownClock(), phase: phase(), screen: Array.from(bridge.screen()) };
    },
    shownClock() {
      return bridge.shownClock();
    },
    clockNow,
    box() {
      return picture.box();
    },
  };
}
