// Texts of the page group pages.quick_setup (ar).
export default {
  step1_title: 'حالة OpenClaw',
  step1_desc: 'يبدأ الإعداد السريع بالتأكد من أن الواجهة الخلفية لـ OpenClaw تعمل، فهي أساس كل قدرات الذكاء الاصطناعي الأخرى.',
  openclaw_status: 'الواجهة الخلفية لـ OpenClaw',
  openclaw_status_desc: 'خدمة Node.js محلية تشغّل الوكلاء / الأدوات / Skills',
  detecting: 'جارٍ الاكتشاف...',
  openclaw_ready: 'OpenClaw جاهز',
  openclaw_missing: 'لم يُعثر على OpenClaw',
  recheck: 'إعادة الفحص',
  continue: 'متابعة',
  go_setup: 'الانتقال إلى معالج التثبيت',
  step4_title: 'اكتمل الإعداد',
  step4_desc: 'مساحة العمل جاهزة. حان وقت استخدام قدرات وكيل الذكاء الاصطناعي.',
  back: 'رجوع',
  go_workbench: 'دخول مساحة العمل',
};
