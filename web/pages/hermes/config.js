// Hermes page of the route /h/config: not part of this build yet.
import { unavailablePage } from '../../shared/unavailable-page.js';

export function render() {
  return unavailablePage('comp.header.page_models');
}
