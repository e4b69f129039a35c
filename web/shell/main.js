// Shell module: the page's entry point.
import { runRoundTrip } from './roundtrip.js';

runRoundTrip();
