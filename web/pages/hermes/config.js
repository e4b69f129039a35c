// Page of the route /h/config (Model configuration for Hermes Agent): still to come.
import { comingSoonPage } from './coming-soon.js';

export function render() {
  return comingSoonPage('comp.header.page_models');
}
