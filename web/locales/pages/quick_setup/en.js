// Texts of the page group pages.quick_setup (en).
export default {
  step1_title: 'OpenClaw Status',
  step1_desc: 'Quick setup starts by confirming the OpenClaw backend is running. It powers all other AI capabilities.',
  openclaw_status: 'OpenClaw Backend',
  openclaw_status_desc: 'Local Node.js service running Agents / Tools / Skills',
  detecting: 'Detecting...',
  openclaw_ready: 'OpenClaw is ready',
  openclaw_missing: 'OpenClaw not detected',
  recheck: 'Re-check',
  continue: 'Continue',
  go_setup: 'Go to install wizard',
  step4_title: 'Setup Complete',
  step4_desc: 'Your workspace is ready. Time to use AI Agent capabilities.',
  back: 'Back',
  go_workbench: 'Enter workspace',
};
