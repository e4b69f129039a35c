// Page of the route /overview: not part of this build yet.
import { unavailablePage } from '../shared/unavailable-page.js';

export function render() {
  return unavailablePage('sidebar.global_overview');
}
