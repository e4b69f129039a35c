// Model providers' names as the Chinese-language tables write them. Every other language shows
// the providers' own Latin names (web/shared/model-presets.js), which are names, not texts.
export default {
  'zh-CN': {
    shengsuanyun: '胜算云',
    siliconflow: '硅基流动',
    volcengine: '火山引擎',
    aliyun: '阿里云百炼 (DashScope)',
    zhipu: '智谱 AI',
    modelscope: 'ModelScope 魔搭',
    stepfun: '阶跃星辰 StepFun',
    lingyi: '零一万物 01.AI',
    tencent: '腾讯混元 Hunyuan',
    baidu: '百度千帆 Qianfan',
    qianfan: '千帆',
  },
  'zh-TW': {
    shengsuanyun: '勝算雲',
    siliconflow: '硅基流動',
    volcengine: '火山引擎',
    aliyun: '阿里雲百煉 (DashScope)',
    zhipu: '智譜 AI',
    modelscope: 'ModelScope 魔搭',
    stepfun: '階躍星辰 StepFun',
    lingyi: '零一萬物 01.AI',
    tencent: '騰訊混元 Hunyuan',
    baidu: '百度千帆 Qianfan',
    qianfan: '千帆',
  },
};
