// First-run help over every page: the help button and the welcome card. Not part of this build
// yet; the boot already calls both entry points.

export function initHelpButton() {}

export function maybeShowWelcome() {}
