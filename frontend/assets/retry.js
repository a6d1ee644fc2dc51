// When to try again after a failure: first after a second, then after twice as long each time
// it failed again, up to a limit, so that a full disk is asked often at first and then at a
// steady pace until space comes back.

export const FIRST_RETRY_MS = 1000;
export const MAX_RETRY_MS = 15000;

export class Backoff {
  constructor({ run, timers, firstMs = FIRST_RETRY_MS, maxMs = MAX_RETRY_MS }) {
    Object.assign(this, { run, timers, firstMs, maxMs });
    this.delayMs = firstMs;
    this.timer = null;
  }

  // Arms the next try unless one is armed already; each armed try waits longer than the last.
  arm() {
    if (this.timer !== null) return;
    const delay = this.delayMs;
    this.delayMs = Math.min(this.maxMs, this.delayMs * 2);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.run();
    }, delay);
  }

  // Something went through: the next failure starts from the short wait again.
  succeeded() {
    this.delayMs = this.firstMs;
  }

  // Nothing is left to try.
  stop() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.delayMs = this.firstMs;
  }
}
