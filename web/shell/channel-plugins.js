// After an OpenClaw install, upgrade or uninstall the channel plugins that were installed are
// installed again, so they match the new OpenClaw: first the Feishu/Lark plugin, then the DingTalk
// connector. Console lines only: nothing reaches the user's screen.
export const REINSTALLED_CHANNEL_PLUGINS = Object.freeze([
  { pluginId: 'openclaw-lark', packageName: '@larksuite/openclaw-lark@latest', label: '飞书' },
  { pluginId: 'dingtalk-connector', packageName: '@dingtalk-real-ai/dingtalk-connector', label: '钉钉' },
]);

// Never rejects: a plugin that fails is logged and the next one is tried.
export async function reinstallChannelPlugins(api) {
  for (const plugin of REINSTALLED_CHANNEL_PLUGINS) {
    const { pluginId, packageName, label } = plugin;
    try {
      const status = await api.getChannelPluginStatus(pluginId);
      if (status?.installed !== true) continue;
      console.log(`[main] OpenClaw 版本变更，重装渠道插件 ${label} (${pluginId})...`);
      await api.installChannelPlugin(packageName, pluginId);
      console.log(`[main] 渠道插件 ${label} 重装完成`);
    } catch (err) {
      console.warn(`[main] 渠道插件 ${label} 重装失败:`, err);
    }
  }
}
