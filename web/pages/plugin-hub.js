// Page of the route /plugin-hub: not part of this build yet.
import { unavailablePage } from '../shared/unavailable-page.js';

export function render() {
  return unavailablePage('sidebar.plugin_hub');
}
