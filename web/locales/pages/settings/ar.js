// Texts of the page group pages.settings (ar).
export default {
  language: 'لغة الواجهة',
  language_desc: 'تبديل لغة العرض. يسري التغيير فورًا على جميع الصفحات.',
  user_css_disabled_toast: 'تم تعطيل CSS المخصص',
  user_css_enabled_toast: 'تم تفعيل CSS المخصص',
  user_css_has_content:
    'يحتوي user.css على قواعد مخصصة. تسري التغييرات بعد إعادة التحميل أو إعادة تشغيل التطبيق.',
  user_css_no_content: 'لم يُنشأ user.css بعد. النقر على "فتح في المحرر" ينشئه مع قالب نموذجي.',
  user_css_open: 'فتح في المحرر',
  user_css_open_failed: 'تعذّر الفتح: {error}',
  user_css_reload: 'إعادة التحميل',
  user_css_reloaded: 'تمت إعادة تحميل CSS المخصص',
  user_css_title: 'سمة CSS مخصصة ✨',
  user_css_toggle_hint:
    'يقرأ ~/.tavlin/user.css ويحقنه في <head> ليتجاوز رموز Apple Design الافتراضية (لون التمييز، الخطوط، المسافات وغيرها)',
  user_css_toggle_label: 'تفعيل التخصيص عبر user.css',
  user_css_web_notice:
    'في وضع Web / Headless يُقرأ user.css من نظام ملفات الخادم. يُنصح باستخدام تطبيق سطح المكتب.',
};
