// Texts of the group sensitive (ar).
export default {
  settings_enable: 'تفعيل كشف المعلومات الحساسة',
  settings_intro:
    'قبل إرسال الرسالة يُفحص تلقائيًا وجود مفاتيح API والمفاتيح الخاصة وأرقام الهوية والجوال والبطاقات الائتمانية. يجري الكشف كله محليًا ولا يُرفع أي شيء.',
  settings_save: 'حفظ',
  settings_section: 'كشف المعلومات الحساسة',
  settings_types_label: 'الأنواع المكتشفة',
  type_api_key_anthropic: 'مفتاح API من Anthropic',
  type_api_key_google: 'مفتاح API من Google',
  type_api_key_openai: 'مفتاح API بنمط OpenAI/DeepSeek/Kimi',
  type_cn_id_card: 'رقم بطاقة الهوية الصينية',
  type_cn_mobile: 'رقم الجوال الصيني',
  type_credit_card: 'رقم البطاقة الائتمانية',
  type_jwt: 'رمز JWT',
  type_pem_private: 'مفتاح PEM خاص',
  title: 'اكتُشف {count} عنصر حساس',
  hint: 'قبل الإرسال يمكنك إخفاء العناصر أو حذف أسطرها أو تأكيد إرسال الرسالة الأصلية.',
  action_cancel: 'إلغاء',
  action_strip: 'حذف الأسطر المعنية',
  action_mask: 'إخفاء ثم إرسال',
  action_send: 'إرسال كما هي',
  confirm_send: '⚠ إرسال الرسالة الأصلية؟ تحتوي على {count} عنصر حساس.',
};
