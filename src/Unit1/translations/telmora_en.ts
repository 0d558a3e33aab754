<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>telmora::TForm1</name>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Структура</source>
        <translation>Structure</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Недавние файлы</source>
        <translation>Recent files</translation>
    </message>
    <message>
        <source>Загрузить</source>
        <translation>Load</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Найти (Enter — дальше, Esc — закрыть)</source>
        <translation>Find (Enter: next, Esc: close)</translation>
    </message>
    <message>
        <source>Не найдено: %1</source>
        <translation>Not found: %1</translation>
    </message>
    <message>
        <source>Исходник</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Применить изменения</source>
        <translation>Apply changes</translation>
    </message>
    <message>
        <source>Путь классов (jar и папки через «:»):</source>
        <translation>Class path (jars and folders, separated by ':'):</translation>
    </message>
    <message>
        <source>Кадры как есть</source>
        <translation>Keep frames</translation>
    </message>
    <message>
        <source>Не пересчитывать StackMapTable, max_stack и таблицы смещений при применении</source>
        <translation>Apply without recomputing the StackMapTable, max_stack and the offset tables</translation>
    </message>
    <message>
        <source>Проверка нашла ошибок: %1; JVM не примет этот класс. Сохранить всё равно?</source>
        <translation>The checks found %1 error(s); the JVM will refuse this class. Save anyway?</translation>
    </message>
    <message>
        <source>Метки и значения</source>
        <translation>Labels and values</translation>
    </message>
    <message>
        <source>Листинг с метками переходов (L1:) и константами по значению; применяются оба вида</source>
        <translation>The listing with branch labels (L1:) and constants by value; either form can be applied</translation>
    </message>
    <message>
        <source>Параметры процедуры</source>
        <translation>Method parameters</translation>
    </message>
    <message>
        <source>Двоичные данные</source>
        <translation>Binary data</translation>
    </message>
    <message>
        <source>Имя метода:</source>
        <translation>Method name:</translation>
    </message>
    <message>
        <source>Описание:</source>
        <translation>Descriptor:</translation>
    </message>
    <message>
        <source>Флаг доступа:</source>
        <translation>Access flags:</translation>
    </message>
    <message>
        <source>Minor version:</source>
        <translation>Minor version:</translation>
    </message>
    <message>
        <source>Major version:</source>
        <translation>Major version:</translation>
    </message>
    <message>
        <source>Кол-во элементов константного пула:</source>
        <translation>Constant pool count:</translation>
    </message>
    <message>
        <source>Access flags</source>
        <translation>Access flags</translation>
    </message>
    <message>
        <source>This class:</source>
        <translation>This class:</translation>
    </message>
    <message>
        <source>Super class:</source>
        <translation>Super class:</translation>
    </message>
    <message>
        <source>Interfaces count:</source>
        <translation>Interfaces count:</translation>
    </message>
    <message>
        <source>Fields count:</source>
        <translation>Fields count:</translation>
    </message>
    <message>
        <source>Methods count:</source>
        <translation>Methods count:</translation>
    </message>
    <message>
        <source>Attributes count:</source>
        <translation>Attributes count:</translation>
    </message>
    <message>
        <source>Номер:</source>
        <translation>Number:</translation>
    </message>
    <message>
        <source>Тип:</source>
        <translation>Type:</translation>
    </message>
    <message>
        <source>Данные:</source>
        <translation>Data:</translation>
    </message>
    <message>
        <source>Автор: разработчики Telmora</source>
        <translation>Author: the Telmora developers</translation>
    </message>
    <message>
        <source>// Декомпилятор ещё работает: исходник появится здесь, когда он закончит.</source>
        <translation>// The decompiler is still working: the source will appear here when it is done.</translation>
    </message>
    <message>
        <source>// Декомпилятор показывает файл до изменений: исходник обновится после сохранения.</source>
        <translation>// The decompiler shows the file before the changes: the source is refreshed after saving.</translation>
    </message>
    <message>
        <source>// Декомпилятор не установлен.</source>
        <translation>// The decompiler is not installed.</translation>
    </message>
    <message>
        <source>Файл не найден!</source>
        <translation>File not found!</translation>
    </message>
    <message>
        <source>Открыт архив %1: классов %2</source>
        <translation>Opened archive %1: %2 classes</translation>
    </message>
    <message>
        <source>Загружен %1: методов %2, элементов пула %3</source>
        <translation>Loaded %1: %2 methods, %3 pool entries</translation>
    </message>
    <message>
        <source>Загружен %1 из %2</source>
        <translation>Loaded %1 from %2</translation>
    </message>
    <message>
        <source>Метод %1 изменён; файл ещё не сохранён</source>
        <translation>Method %1 changed; the file is not saved yet</translation>
    </message>
    <message>
        <source>Файл не сохранён!
</source>
        <translation>File not saved!
</translation>
    </message>
    <message>
        <source>Файл сохранеён!</source>
        <translation>File saved!</translation>
    </message>
    <message>
        <source>Файл сохранеён!
</source>
        <translation>File saved!
</translation>
    </message>
    <message>
        <source>Сохранено в %1</source>
        <translation>Saved to %1</translation>
    </message>
    <message>
        <source>Удалить метод %1?</source>
        <translation>Delete method %1?</translation>
    </message>
    <message>
        <source>Метод %1 удалён; файл ещё не сохранён</source>
        <translation>Method %1 deleted; the file is not saved yet</translation>
    </message>
    <message>
        <source>Изменения не сохранены и будут потеряны. Продолжить?</source>
        <translation>Changes are not saved and will be lost. Go on?</translation>
    </message>
</context>
</TS>
