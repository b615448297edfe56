// The translation tables: English text (the key) to the text shown in each language. A key missing
// from a table shows in English; the English table holds only keys whose display differs from them.
import type { Language } from "../language";
import type { TranslationTable } from "./table";
import { de } from "./de";

export type { TranslationTable };

const en: TranslationTable = {
  "Restore (N)": "Restore ({n})",
  "Delete Permanently (N)": "Delete Permanently ({n})",
};

const zhHans: TranslationTable = {
  "Restore (N)": "恢复 ({n})",
  "Selected {n}": "已选 {n} 项",
  "or press  %@": "或按  %@",
  "Imported %d files; %d could not be imported.": "已导入 %d 个文件，%d 个未能导入。",
  Library: "素材库",
};

const zhHant: TranslationTable = {
  "Restore (N)": "還原 ({n})",
  "Selected {n}": "已選 {n} 項",
  "or press  %@": "或按  %@",
  "Imported %d files; %d could not be imported.": "已匯入 %d 個檔案，%d 個未能匯入。",
  Library: "素材庫",
};

const ja: TranslationTable = {
  "Restore (N)": "復元 ({n})",
  "Selected {n}": "{n} 件選択中",
  "or press  %@": "または  %@ を押す",
  "Imported %d files; %d could not be imported.": "%d 個を読み込みました。%d 個は読み込めませんでした。",
  Library: "ライブラリ",
};

const ko: TranslationTable = {
  "Restore (N)": "복원 ({n})",
  "Selected {n}": "{n}개 선택됨",
  "or press  %@": "또는  %@ 누르기",
  "Imported %d files; %d could not be imported.": "파일 %d개를 가져왔으며 %d개는 가져오지 못했습니다.",
  Library: "라이브러리",
};

const fr: TranslationTable = {
  "Restore (N)": "Restaurer ({n})",
  "Selected {n}": "{n} sélectionné(s)",
  "or press  %@": "ou appuyez sur  %@",
  "Imported %d files; %d could not be imported.": "%d fichiers importés ; %d n’ont pas pu être importés.",
  Library: "Bibliothèque",
};

const ru: TranslationTable = {
  "Restore (N)": "Восстановить ({n})",
  "Selected {n}": "Выбрано {n}",
  "or press  %@": "или нажмите  %@",
  "Imported %d files; %d could not be imported.": "Импортировано файлов: %d; не удалось импортировать: %d.",
  Library: "Библиотека",
};

export const TRANSLATIONS: Readonly<Record<Language, TranslationTable>> = {
  en,
  "zh-Hans": zhHans,
  "zh-Hant": zhHant,
  ja,
  de,
  ko,
  fr,
  ru,
};
