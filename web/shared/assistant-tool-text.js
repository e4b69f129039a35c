// What the model reads of the assistant's tools, in one language whatever the locale: the tool
// definitions, and the fixed texts the tool loop hands back as results (refusals, failures,
// answers, summaries). What the user reads of the tools comes from the locale tables.

const str = (description) => ({ type: 'string', description });

// The sixteen tools, in the order in which they are offered, in the OpenAI function form.
export const TOOL_DEFINITIONS = Object.freeze(
  [
    ['get_system_info', '获取当前系统信息，包括操作系统类型（windows/macos/linux）、CPU 架构、用户主目录、主机名、默认 Shell。在执行任何命令前应先调用此工具来判断操作系统，以选择正确的命令语法。', {}, []],
    ['list_processes', '列出当前运行中的进程。可以按名称过滤，用于检查某个服务是否在运行（如 node、openclaw、gateway）。', { filter: str('过滤关键词（可选），只返回包含该关键词的进程') }, []],
    ['check_port', '检测指定端口是否被占用，并返回占用该端口的进程信息。常用端口：Gateway 18789、WebSocket 18790。', { port: { type: 'integer', description: '要检测的端口号' } }, ['port']],
    [
      'ask_user',
      '向用户提问并等待回答。支持单选、多选和自由输入。当你需要用户做决定、确认方案、选择选项时使用此工具。用户可以选择预设选项，也可以输入自定义内容。',
      {
        question: str('要问用户的问题'),
        type: { type: 'string', enum: ['single', 'multiple', 'text'], description: '交互类型：single=单选, multiple=多选, text=自由输入' },
        options: { type: 'array', items: { type: 'string' }, description: '预设选项列表（single/multiple 时必填，text 时可选作为建议）' },
        placeholder: str('自由输入时的占位提示文字（可选）'),
      },
      ['question', 'type'],
    ],
    ['run_command', '在本机终端执行 shell 命令。用于系统管理、服务操作、文件查看等。注意：命令会直接在用户的机器上执行，请谨慎使用。', { command: str('要执行的 shell 命令'), cwd: str('工作目录（可选，默认为用户主目录）') }, ['command']],
    ['web_search', '联网搜索关键词，返回搜索结果列表（标题、链接、摘要）。用于查找错误解决方案、最新文档、GitHub 讨论与参考资料等。', { query: str('搜索关键词'), max_results: { type: 'integer', description: '最大结果数（默认 5）' } }, ['query']],
    ['fetch_url', '抓取指定 URL 的网页内容，返回纯文本/Markdown 格式。用于获取搜索结果中某个页面的详细内容。', { url: str('要抓取的网页 URL') }, ['url']],
    ['read_file', '读取指定路径的文件内容。用于查看配置文件、日志文件等。', { path: str('文件的完整路径') }, ['path']],
    ['write_file', '写入或创建文件。会自动创建父目录。注意：会覆盖已有内容。', { path: str('文件的完整路径'), content: str('要写入的内容') }, ['path', 'content']],
    ['list_directory', '列出目录下的文件和子目录。', { path: str('目录路径') }, ['path']],
    ['skills_list', '列出所有 OpenClaw Skills 及其状态（可用/缺依赖/已禁用）。返回每个 Skill 的名称、描述、来源、依赖状态、缺少的依赖项、可用的安装选项等信息。', {}, []],
    ['skills_info', '查看指定 Skill 的详细信息，包括描述、来源、依赖要求、缺少的依赖、安装选项等。', { name: str('Skill 名称，如 github、weather、coding-agent') }, ['name']],
    ['skills_check', '检查所有 Skills 的依赖状态，返回哪些可用、哪些缺少依赖、哪些已禁用的汇总信息。', {}, []],
    [
      'skills_install_dep',
      '安装 Skill 缺少的依赖。根据 Skill 的 install spec 执行对应的包管理器命令（brew/npm/go/uv）。安装完成后会自动生效。',
      {
        kind: { type: 'string', enum: ['brew', 'node', 'go', 'uv'], description: '安装类型' },
        spec: {
          type: 'object',
          description: '安装参数。brew 需要 formula，node 需要 package，go 需要 module，uv 需要 package。',
          properties: { formula: str('Homebrew formula 名称'), package: str('npm 或 uv 包名'), module: str('Go module 路径') },
        },
      },
      ['kind', 'spec'],
    ],
    ['vovorozo_search', '在 VovorOzo 技能商店中搜索 Skills。返回匹配的 Skill 列表（slug、名称和描述）。', { query: str('搜索关键词'), limit: { type: 'number', description: '最大返回数量，默认20' } }, ['query']],
    ['vovorozo_install', '从 VovorOzo 技能商店安装一个 Skill 到本地 ~/.openclaw/skills/ 目录。', { slug: str('VovorOzo 上的 Skill slug（名称标识）') }, ['slug']],
  ].map(([name, description, properties, required]) => ({
    type: 'function',
    function: { name, description, parameters: { type: 'object', properties, required } },
  })),
);

export const MODEL_TEXT = Object.freeze({
  refusedFenced: '用户拒绝了此危险操作',
  refused: '用户拒绝了此操作',
  failed: (error) => `执行失败: ${error}`,
  unknownTool: (name) => `未知工具: ${name}`,
  answered: (answer) => `用户回答: ${answer}`,
  skipped: '用户跳过了此问题',
  installOk: (output) => `安装成功\n${output}`,
  installFailed: '安装失败',
  skillInstalled: (slug) => `Skill "${slug}" 安装成功`,
  noSkillFound: '未找到匹配的 Skill',
  noDescription: '无描述',
  changeApproach: '请换一种方法来解决这个问题，不要重复之前失败的操作。',
});

// The skills list as the model reads it: counts, then one group per state.
export const SKILLS_TEXT = Object.freeze({
  total: (total, available, missing, disabled) => `共 ${total} 个 Skills: ${available} 可用, ${missing} 缺依赖, ${disabled} 已禁用`,
  available: (n) => `## 可用 (${n})`,
  missing: (n) => `## 缺依赖 (${n})`,
  disabled: (n) => `## 已禁用 (${n})`,
  bundled: ' [捆绑]',
  lacks: (items) => `缺少 ${items}`,
  installVia: (labels) => ` → 可通过: ${labels}`,
});
