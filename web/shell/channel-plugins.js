// After an OpenClaw upgrade the channel plugins that were installed are installed again, so they
// match the new OpenClaw: first the Feishu/Lark plugin, then the DingTalk connector.
export const REINSTALLED_CHANNEL_PLUGINS = Object.freeze([
  { pluginId: 'openclaw-lark', packageName: '@larksuite/openclaw-lark@latest' },
  { pluginId: 'dingtalk-connector', packageName: '@dingtalk-real-ai/dingtalk-connector' },
]);

// Never rejects: a plugin that fails is logged and the next one is tried.
export async function reinstallChannelPlugins(api) {
  for (const plugin of REINSTALLED_CHANNEL_PLUGINS) {
    try {
      const status = await api.getChannelPluginStatus(plugin.pluginId);
      if (status?.installed === true) await api.installChannelPlugin(plugin.packageName, plugin.pluginId);
    } catch (err) {
      console.warn(`[main] 渠道插件 ${plugin.pluginId} 重装失败:`, err);
    }
  }
}
